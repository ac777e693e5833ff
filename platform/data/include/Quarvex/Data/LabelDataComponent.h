#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Data/DataComponent.h>

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class SharedImageSet;

/// Names, colours and visibility of the label values of a label map.
class LabelDataComponent : public DataComponent<LabelDataComponent>
{
public:
    /// Display settings of one label value; colour is RGBA in 0..1; layer is the channel that
    /// holds the label in an overlapping encoding.
    struct LabelConfig
    {
        std::string name;
        Eigen::Vector4d color = Eigen::Vector4d::Zero();
        bool visible2d = true;
        bool visible3d = true;
        int layer = 0;

        bool operator==(const LabelConfig &o) const
        {
            return name == o.name && color == o.color && visible2d == o.visible2d
                   && visible3d == o.visible3d && layer == o.layer;
        }
        bool operator!=(const LabelConfig &o) const { return !(*this == o); }
    };

    LabelDataComponent() = default;
    /// An empty configuration for the given set (which may be null).
    explicit LabelDataComponent(const SharedImageSet *set);

    std::string id() const override;
    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    const std::map<int, LabelConfig> &labelConfigs() const { return m_labels; }
    void setLabelConfigs(std::map<int, LabelConfig> labels);
    void setLabelConfig(int value, const LabelConfig &config);
    bool removeLabel(int value);
    bool hasLabel(int value) const { return m_labels.count(value) > 0; }
    /// Value 0: "Background", transparent, hidden; v > 0: "Label v" with the v-th unique colour.
    static LabelConfig defaultLabelConfig(int value);
    void setDefaultLabelConfig(int value);
    /// Adds a default configuration for every value present in the set's frames (channel 0).
    void detectLabels(const SharedImageSet &set);
    /// Removes the configurations of values that no frame holds.
    void removeUnusedLabels(const SharedImageSet &set);
    void setLabelColor(int value, const Eigen::Vector4d &color);

    bool visible2d() const { return m_visible2d; }
    bool visible3d() const { return m_visible3d; }
    void setVisibility2d(bool visible);
    void setVisibility3d(bool visible);

    /// Splits a set of C > 1 channels into C single-channel label maps (labels by layer);
    /// an empty list for a single-channel set.
    static std::vector<std::unique_ptr<SharedImageSet>>
    convertOverlapEncoderToLayers(const SharedImageSet &set);

    bool operator==(const LabelDataComponent &other) const;

    Signal<> signalLabelsChanged;

private:
    std::map<int, LabelConfig> m_labels;
    bool m_visible2d = true;
    bool m_visible3d = true;
};

}  // namespace Quarvex
