#pragma once

#include "dataset/DataSource.h"

#include <Quarvex/Algorithm/Algorithm.h>

#include <memory>
#include <string>

namespace Quarvex {

class SharedImageSet;

/// Loads a dataset's image with its label map (and a further one) into the host, from the
/// configuration the application's "open in host" workspace writes ("Load labels" block). Takes
/// no data and has no panel.
class LoadLabelsAlgorithm final : public Algorithm
{
public:
    LoadLabelsAlgorithm();
    ~LoadLabelsAlgorithm() override;

    static bool createCompatible(const DataList &data, Algorithm **out);

    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;
    void compute() override;
    /// The image, then the label map and the further label map when present.
    OwningDataList takeOutput() override;

private:
    std::string m_name;
    std::string m_dataPath;
    DataSource m_dataSource;
    bool m_pixelwiseProject = false;
    std::string m_labelsPath;
    std::string m_expLabelsPath;
    std::unique_ptr<SharedImageSet> m_image;
    std::unique_ptr<SharedImageSet> m_labelMap;
    std::unique_ptr<SharedImageSet> m_extraLabelMap;
};

}  // namespace Quarvex
