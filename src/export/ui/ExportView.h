#pragma once

#include "export/ExportJob.h"
#include "export/ExportPageLogic.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;

namespace Quarvex {

namespace UI {
class SettingBinding;
}

class DatasetLicenseFilter;
class ProgressDialog;
class Project;
class ProjectSortFilter;
class TagFilterDropDown;

namespace Export {

class MasterLabelEncodingWidget;
class ProjectCopyPanel;

/// The main window's export page: the project summary, the copy panel and the export options
/// with the "Export" button. Its widgets show an ExportPageLogic and edit it; exports and
/// copies run on a worker behind a progress dialog. GUI thread.
class ExportView : public QWidget, public SignalReceiver, public Configurable
{
    Q_OBJECT
public:
    /// The references outlive the page.
    ExportView(Project &project, ProjectSortFilter &sortFilter, QWidget *parent = nullptr);
    ~ExportView() override;

    ExportPageLogic &logic() { return *m_logic; }
    ProjectCopyPanel &copyPanel() { return *m_copyPanel; }
    /// True while an export or a copy runs.
    bool isBusy() const;

    void configure(const Properties *properties) override;
    void configuration(Properties *properties) const override;

    /// The actions of the page's buttons.
    void runExport();
    void loadOptionsFromFile();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    class Prompts;

    QWidget *buildSummaryColumn();
    QWidget *buildOptions();
    QWidget *buildSelection();
    QWidget *buildLicenseLine();
    QWidget *buildFormat();
    void addFormatSwitches(QVBoxLayout *layout);
    void addNamingSwitches(QVBoxLayout *layout);
    QWidget *buildSplitting();
    QWidget *buildSplitRandom();
    QWidget *buildSplitCross();
    QWidget *buildSplitTags();
    QWidget *buildScript();
    QWidget *buildResampling();
    QWidget *buildOrientation();
    TagFilterDropDown *tagFilter(QWidget *parent);

    /// The choice `access` picks out of the options, shown whenever the page shows the state.
    template <class Access> auto choice(Access access);
    template <class Control, class Access> void bindCheck(Control *control, Access access);
    template <class Control, class Get, class Set>
    void bindCheck(Control *control, Get get, Set set);
    /// A spin box of either kind and a number.
    template <class Box, class Access> void bindSpin(Box *box, Access access);
    template <class Access> void bindText(QLineEdit *edit, Access access);
    template <class Access> void bindFilter(TagFilterDropDown *filter, Access access);
    /// A combo box and the text of its entry; the page fills the entries.
    template <class Get, class Set>
    UI::SettingBinding *bindEntry(QComboBox *combo, Get get, Set set);

    /// Shows the logic's state in every widget; the bound ones take no edit from it.
    void showState();
    void showSelectionAndFormat();
    void showSplitting();
    void showSummary();
    void applyBorder(TagFilterDropDown *filter);
    void runFinished(const ExportResult &result);

    Project &m_project;
    ProjectSortFilter &m_sortFilter;
    std::unique_ptr<ExportPageLogic> m_logic;
    std::unique_ptr<ExportJob> m_job;
    std::unique_ptr<Prompts> m_prompts;
    /// Emitted first thing by showState(): the bound widgets show the choices again.
    Signal<> m_stateShown;
    UI::SettingBinding *m_selectionBinding = nullptr;
    UI::SettingBinding *m_formatBinding = nullptr;
    UI::SettingBinding *m_splitModeBinding = nullptr;

    QTableWidget *m_summary = nullptr;
    QComboBox *m_selection = nullptr;
    TagFilterDropDown *m_datasetFilter = nullptr;
    QWidget *m_licenseLine = nullptr;
    DatasetLicenseFilter *m_licenseFilter = nullptr;
    QCheckBox *m_onlyLabelled = nullptr;
    QCheckBox *m_onlyLabelledFrames = nullptr;
    QAbstractButton *m_labelsAndImages = nullptr;
    QAbstractButton *m_labelsOnly = nullptr;
    QLabel *m_count = nullptr;
    QComboBox *m_format = nullptr;
    QCheckBox *m_shiftScale = nullptr;
    QCheckBox *m_leftHanded = nullptr;
    QCheckBox *m_originalType = nullptr;
    QCheckBox *m_splitMultiImages = nullptr;
    QCheckBox *m_singleFile = nullptr;
    QLabel *m_patientWarning = nullptr;
    MasterLabelEncodingWidget *m_encoding = nullptr;
    QGroupBox *m_splitting = nullptr;
    QComboBox *m_splitMode = nullptr;
    QLabel *m_splitCounts = nullptr;
    QWidget *m_splitRandom = nullptr;
    QWidget *m_splitCross = nullptr;
    QWidget *m_splitTags = nullptr;
    std::vector<QWidget *> m_balanceRow;
    QLabel *m_balanceMatching = nullptr;
    QLabel *m_trainingMatching = nullptr;
    QLabel *m_validationMatching = nullptr;
    QLabel *m_splitWarning = nullptr;
    QGroupBox *m_script = nullptr;
    QGroupBox *m_resampling = nullptr;
    std::vector<QDoubleSpinBox *> m_spacing;
    std::vector<QSpinBox *> m_size;
    QPushButton *m_run = nullptr;
    ProjectCopyPanel *m_copyPanel = nullptr;
};

}  // namespace Export
}  // namespace Quarvex
