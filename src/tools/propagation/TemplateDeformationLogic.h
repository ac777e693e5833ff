#pragma once

#include "tools/framework/ToolIdentity.h"
#include "tools/framework/ToolLogic.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class SharedImageSet;
class ToolPrompts;

/// The "Template Deformation" tool without its page: another annotated dataset of the project
/// (the template: same channel count, 2D/3D kind and frame count) is loaded as copies of its
/// image and label map, tied together and moved onto the current image by the intensity
/// centroids; the page's registration panel refines the alignment, rigidly or deformably; Apply
/// bakes a deformation into the template's labels, resamples them onto the current image and
/// replaces the active layer, recording "Template Deformation". While the tool is active the
/// views show the template (as the two switches say) instead of the dataset's label map. The
/// template's files are read through the runner, on a worker behind the page's progress box.
/// GUI thread only.
class TemplateDeformationLogic : public ToolLogic, public Configurable, public SignalReceiver
{
public:
    static constexpr const char *kTitle = "Template Deformation";
    static constexpr const char *kUndoName = "Template Deformation";

    static const ToolIdentity &identity();

    explicit TemplateDeformationLogic(const ToolContext &context);
    ~TemplateDeformationLogic() override;

    /// The prompter outlives the logic.
    void setPrompts(ToolPrompts *prompts) { m_prompts = prompts; }
    /// Reads the template's files (the page's: on a worker); empty reads them here.
    void setRunner(ProgressRunner runner) { m_runner = std::move(runner); }

    /// "templateId" (while a template is loaded), "showTemplateImage", "showTemplateLabels".
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;
    /// A single frame only.
    void activate() override;
    void deactivate() override;

    Parameter<bool> showTemplateImage{"showTemplateImage", false, this};
    Parameter<bool> showTemplateLabels{"showTemplateLabels", true, this};

    /// The datasets offered as templates, in project order.
    const std::vector<DataDescriptor *> &templates() const { return m_templates; }
    /// The chosen entry of templates(), -1 for none.
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    DataDescriptor *selectedTemplate() const;
    /// Fills the list again, keeping the chosen template when it is still offered, else the one
    /// stored in the settings, else the first.
    void populateTemplateList();

    /// Loads the chosen template and aligns it; false (after telling the user) when it could
    /// not be loaded, which keeps a template loaded before. False without a word when the user
    /// cancelled the read, or when the dataset, the template's record or the tool's state
    /// changed while it was read.
    bool loadTemplate();
    /// Whether a template's files are being read.
    bool loading() const { return m_loading; }
    void unloadTemplate();
    /// Accepts the template's labels as the dataset's label map; false when nothing was written
    /// (the template stays loaded).
    bool apply();

    DataDescriptor *templateRecord() const { return m_templateRecord; }
    SharedImageSet *templateImage() const { return m_templateImage.get(); }
    SharedImageSet *templateLabelMap() const { return m_templateLabelMap.get(); }
    bool deformationMode() const { return m_deformationMode; }

    /// The list of templates changed.
    Signal<> signalTemplatesChanged;
    /// A template was loaded or dropped.
    Signal<> signalTemplateChanged;

private:
    void updateTemplateVisibility();

    ToolPrompts *m_prompts = nullptr;
    ProgressRunner m_runner;
    bool m_loading = false;
    uint64_t m_unloads = 0;  ///< unloadTemplate() calls so far: a read outlived by one is dropped
    bool m_deformationMode = false;
    QString m_storedTemplateId;
    std::vector<DataDescriptor *> m_templates;
    int m_selected = -1;
    DataDescriptor *m_templateRecord = nullptr;
    std::unique_ptr<SharedImageSet> m_templateImage;
    std::unique_ptr<SharedImageSet> m_templateLabelMap;
    /// The template's label map follows its image (a LinkPose).
    std::unique_ptr<SignalReceiver> m_linkPose;
};

}  // namespace Quarvex
