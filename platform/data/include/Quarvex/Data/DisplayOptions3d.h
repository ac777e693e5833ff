#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponent.h>
#include <Quarvex/Data/DisplayOptionsBase.h>
#include <Quarvex/Data/TransferFunction.h>

#include <string>

namespace Quarvex {

/// 3D display settings of a volume: the 2D fields, with window and level held by the transfer
/// function of the volume rendering.
class DisplayOptions3d : public DataComponent<DisplayOptions3d>, public DisplayOptionsBase
{
public:
    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    double window() const { return m_transferFunction.window(); }
    void setWindow(double window);
    double level() const { return m_transferFunction.level(); }
    void setLevel(double level);
    double windowValue() const override { return window(); }
    double levelValue() const override { return level(); }

    const TransferFunction &transferFunction() const { return m_transferFunction; }
    /// Replaces window, level and control points at once.
    void setTransferFunction(const TransferFunction &function);

    bool operator==(const DisplayOptions3d &other) const;

    Signal<DisplayOptions3d &> signalChanged;

protected:
    void storeWindowLevel(double window, double level) override;
    void changed() override;

private:
    TransferFunction m_transferFunction;
};

}  // namespace Quarvex
