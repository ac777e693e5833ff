#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/AlgorithmFactory.h>
#include <Quarvex/Framework/AlgorithmController.h>

#include <QWidget>

namespace Quarvex {

/// The plug-in's algorithms, under the factory name "KX" (ids "KX.<id>"), with their menu
/// categories and attribute flags.
class AnnotationAlgorithmFactory final : public AlgorithmFactory
{
public:
    AnnotationAlgorithmFactory();
};

/// The panels of the plug-in's algorithms (factory name "Tessplug"); null for algorithms that
/// run without one and for those of other plug-ins.
class AnnotationControllerFactory final : public AlgorithmControllerFactory
{
public:
    AnnotationControllerFactory();
    AlgorithmController *create(Algorithm *algorithm) const override;
};

/// An algorithm that does nothing and takes no data; its panel is empty. Never registered: it
/// exists for the controller factory's map only.
class ImportDialogAlgorithm final : public Algorithm
{
public:
    static bool createCompatible(const DataList &data, Algorithm **out);
    void compute() override {}
};

class ImportDialogController final : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    explicit ImportDialogController(Algorithm *algorithm)
        : AlgorithmController(algorithm)
    {
    }
};

}  // namespace Quarvex
