#pragma once

#include "export/DataSplit.h"
#include "export/ExportOptions.h"
#include "export/ExportedDataPreview.h"
#include "io/ImageFormats.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace Quarvex {

class Project;
class ProjectSortFilter;

namespace Export {

/// How the format and the labels-only choice constrain the image check boxes.
struct FormatControls
{
    bool singleFileEnabled = true;
    bool splitMultiImagesEnabled = true;
    bool shiftScaleEnabled = true;
    /// The two NIfTI switches (left-handedness, original data type).
    bool niftiSwitchesVisible = false;
    /// DICOM without patient information.
    bool patientWarningVisible = false;
};

/// The export page's options and decisions: the options being edited (the page's widgets show
/// them and edit them through edit()), how the format constrains them, the entries of the
/// selection and split lists, and when "Export" may run. What the options export is in
/// preview(), which follows the project and the database view's list while the page is shown.
/// GUI thread.
class ExportPageLogic : public SignalReceiver, public Configurable
{
public:
    static const QString kAllDatasets;
    static const QString kVisibleDatasets;
    static const QString kSelectedDatasets;
    static const QString kMatchingDatasets;
    static const QString kSplitRandom;
    static const QString kSplitCrossValidation;
    static const QString kSplitTags;

    /// The references outlive the logic. Starts from the page's initial choices (only labelled
    /// datasets and frames, the first format). The formats come from `formatTable`.
    ExportPageLogic(Project &project, ProjectSortFilter &sortFilter,
                    const std::vector<IO::OutputFormat> &formatTable = IO::outputFormats());
    ~ExportPageLogic() override;

    /// The options as an export takes them: the script runs only with a path and a Python
    /// interpreter, labels only only when only labelled datasets are exported, and the format
    /// is unset while no format suits the exported datasets (every other choice stays).
    ExportOptions options() const;
    /// The choices as the widgets show them (the labels-only and script choices as made).
    const ExportOptions &choices() const { return m_choices; }
    /// Changes the choices; the format's and labels-only constraints are applied again and
    /// everything derived is brought up to date before signalChanged.
    void edit(const std::function<void(ExportOptions &)> &change);
    /// Replaces every choice (stored state, a loaded file); encodings that no longer fit the
    /// project's layers keep their defaults, and the shown encoding page stays when the record
    /// names none.
    void setOptions(const ExportOptions &options);
    /// The defaults with the first offered format; the shown encoding page stays.
    void resetOptions();
    /// Reads an options file as written by every export; an error when it is no options file.
    Utils::Expected<void, Error> loadOptionsFile(const QString &path);

    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    /// Whether the derived state follows changes (the page is shown). Turning it on updates.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    /// Recomputes the exported datasets, formats, split preview and summary.
    void update();

    /// The datasets the options export and what follows from them, as of the last update.
    const ExportedDataPreview &preview() const { return m_preview; }
    /// Position of the chosen format in the preview's supported formats; -1 when none.
    int formatIndex() const;
    void setFormatIndex(int index);
    FormatControls formatControls() const;

    /// The selection items ("Datasets with specific tags" only while the project has tags).
    QStringList selectionItems() const;
    QString selectionText() const;
    void setSelectionText(const QString &text);
    QStringList splitModeItems() const;
    QString splitModeText() const;
    void setSplitModeText(const QString &text);
    bool projectHasTags() const;

    /// An output folder and no zero target spacing.
    bool exportEnabled() const;

    /// After every change of what the page shows.
    Signal<> signalChanged;
    /// The project's layers changed: the encoding pages are rebuilt.
    Signal<> signalLayersChanged;

private:
    void constrain();
    void changed();

    Project &m_project;
    ExportOptions m_choices;
    bool m_active = false;
    ExportedDataPreview m_preview;
};

}  // namespace Export
}  // namespace Quarvex
