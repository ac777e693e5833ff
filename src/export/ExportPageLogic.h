#pragma once

#include "export/DataSplit.h"
#include "export/ExportOptions.h"
#include "export/ExportRun.h"
#include "export/ProjectSummary.h"
#include "io/ImageFormats.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Quarvex {

class DataDescriptor;
class Project;
class ProjectSortFilter;

namespace Export {

/// What the export page asks of the user and shows to the user: the page answers with message
/// boxes over itself, tests with scripted answers.
class ExportPagePrompts
{
public:
    virtual ~ExportPagePrompts() = default;
    /// A question with Yes and No; true for Yes.
    virtual bool askYesNo(const QString &title, const QString &text) = 0;
    virtual void showInfo(const QString &title, const QString &text) = 0;
    virtual void showError(const QString &title, const QString &text) = 0;
};

/// How the page tells the outcome of a run.
struct RunReport
{
    enum class Kind { Info, Error };
    Kind kind = Kind::Info;
    QString title;
    QString text;
};

/// The training/validation preview of the split options.
struct SplitPreview
{
    /// "<b>n</b> datasets for training / <b>m</b> datasets for validation".
    QString counts;
    /// "(n matching)" texts of the balance filter and of the two tag filters.
    QString balanceMatching;
    QString trainingMatching;
    QString validationMatching;
    /// Tags mode: some dataset is in both sets.
    bool inBothSets = false;
};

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

/// The export page's state and decisions: the options being edited (the page's widgets show
/// them and edit them through edit()), the datasets they export, the formats that can store
/// those datasets, the split preview, the project summary, when "Export" may run, and the
/// checks and report around a run. Follows the project and the database view's list. GUI
/// thread.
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

    Project &project() const { return m_project; }
    ProjectSortFilter &sortFilter() const { return m_sortFilter; }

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

    const std::vector<DataDescriptor *> &exportedData() const { return m_exportedData; }
    /// The formats that can store every exported dataset, in table order.
    const std::vector<const IO::OutputFormat *> &supportedFormats() const { return m_formats; }
    /// "NIFTI (.nii)" and so on, as the format list shows them.
    QStringList formatItems() const;
    /// Position of the chosen format in supportedFormats(); -1 when none.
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

    const SplitPreview &splitPreview() const { return m_splitPreview; }
    const std::vector<SummaryRow> &summary() const { return m_summary; }
    /// Datasets each row of the tags encoding takes among the exported datasets.
    const std::vector<int> &tagMatchCounts() const { return m_tagMatchCounts; }
    /// "<b>n/t</b> datasets selected for export".
    QString exportedCountText() const;
    /// "Export n datasets".
    QString exportButtonText() const;
    /// An output folder and no zero target spacing.
    bool exportEnabled() const;

    /// The checks before a run: a missing folder is created after asking, the folder must be
    /// writable, and a folder with entries is overwritten only after asking. The options to
    /// run, or nothing when the run ends here (told to the user where it failed).
    std::optional<ExportOptions> prepareRun(ExportPagePrompts &prompts) const;
    /// What the user is told after a run.
    static RunReport report(const ExportResult &result);

    /// After every change of what the page shows.
    Signal<> signalChanged;
    /// The project's layers changed: the encoding pages are rebuilt.
    Signal<> signalLayersChanged;

private:
    void constrain();
    void refreshExportedData();
    void refreshSplitPreview();
    void changed();

    Project &m_project;
    ProjectSortFilter &m_sortFilter;
    const std::vector<IO::OutputFormat> &m_formatTable;
    ExportOptions m_choices;
    bool m_active = false;
    std::vector<DataDescriptor *> m_exportedData;
    std::vector<const IO::OutputFormat *> m_formats;
    SplitPreview m_splitPreview;
    std::vector<SummaryRow> m_summary;
    std::vector<int> m_tagMatchCounts;
};

}  // namespace Export
}  // namespace Quarvex
