#pragma once

#include "project/ProjectSettings.h"
#include "settings/ProjectPageLogic.h"
#include "settings/SettingsDialogResult.h"

#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <unordered_set>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace Quarvex {

class CheckableImage;
namespace UI {
class SettingBinding;
}
class DatasetLicenseEditor;
class LayersEditor;
class Project;
class TagsEditor;

/// The widgets of the project page, by the object names the page and its tests use.
struct ProjectSettingsForm
{
    void setupUi(QWidget *page);
    /// The left column: name, folder, server version, image types, tags.
    void setupFields(QWidget *page, QGridLayout *grid);
    /// The licences and the enabled actions, from `row` of the left column on.
    void setupLicencesAndActions(QWidget *page, QGridLayout *grid, int row);

    QLabel *label = nullptr;
    QComboBox *NormalAdvancedExpert = nullptr;
    QPushButton *ShowDocumentation = nullptr;
    QWidget *SegmentationPlaceholder = nullptr;
    QWidget *LandmarksPlaceholder = nullptr;
    QWidget *TagsPlaceholder = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *NameEdit = nullptr;
    QLabel *DirectoryLabel = nullptr;
    QLineEdit *DirectoryEdit = nullptr;
    QToolButton *DirectoryBrowser = nullptr;
    QLabel *ServerVersionLabel = nullptr;
    QLineEdit *ServerVersion = nullptr;
    QLabel *LabelImageType = nullptr;
    QListWidget *CompatibleDataPicker = nullptr;
    QLabel *LabelDataTags = nullptr;
    QWidget *TagsWidgetPlaceholder = nullptr;
    QLabel *DataLicensesLabel = nullptr;
    QPushButton *DataLicensesDefiner = nullptr;
    QLabel *EnabledActionsLabel = nullptr;
    QGroupBox *EnabledActionsGroup = nullptr;
    QListWidget *listConfigureEnabledActions = nullptr;
    QPushButton *EnableAllActions = nullptr;
    QPushButton *DisableAllActions = nullptr;
    QWidget *CurrentDataTypeRow = nullptr;
    QLabel *label_2 = nullptr;
    QComboBox *CurrentDataType = nullptr;
    QStackedWidget *DataTypeStack = nullptr;
};

/// The project page of the settings dialog: shows a project's settings (or a new project's) and
/// builds the dialog's result on request; never writes to the project. GUI thread only.
class ProjectWidget : public QWidget
{
public:
    /// `project` null for a new project; for an existing one `remote` follows the project.
    ProjectWidget(const Project *project, bool remote,
                  const std::unordered_set<std::string> &usedProjectNames,
                  const std::string &serverVersion, bool readOnly, QWidget *parent = nullptr);
    ~ProjectWidget() override;

    /// Marks invalid fields red and announces the verdict (nothing on a read-only page).
    void checkAcceptable() const;
    /// The page's values as the dialog's result.
    SettingsDialogResult currentState() const;

    /// Carries whether the page's input can be confirmed.
    Signal<bool> acceptableChanged;

    /// The licences dialog behind the licence button.
    void editLicenses();

private:
    /// The kind tiles with their flags: segmentation, geometric annotations, classification.
    std::array<std::pair<CheckableImage *, ProjectType>, 3> tiles() const;
    Flags<ProjectType> tileKinds() const;
    void setTileKinds(Flags<ProjectType> kinds);
    ProjectPage::FeatureLevel level() const;
    bool isLocal() const;
    void applyFeatureLevel();
    /// The user (or the page showing a project) switched `kind` on or off; the level decides
    /// what the kinds become.
    void chooseKind(ProjectType kind, bool on);
    void updateLayerKindChooser();
    void showLayerPage();
    void updateActionAvailability();
    void updateLicenseSummary();
    void fillActions(const QStringList &disabled);
    /// The layer, tag and licence editors; the actions list.
    void createEditors(const Project *project, bool readOnly);
    /// The three project-kind tiles in place of their placeholders.
    void createTiles();
    void connectControls();
    void fillImageTypes();
    /// Checks the image types of `checked`; checkable unless the page is read-only.
    void showImageTypes(Flags<ProjectDataType> checked);
    void showNewProject();
    void showProject(const Project &project);
    /// What changes of tiles, feature level and fields set off.
    void followControls();
    /// Hides or locks what a remote or read-only project does not allow to change.
    void showRemoteAndReadOnly(const Project *project, const std::string &serverVersion,
                               bool readOnly);

    ProjectSettingsForm m_ui;
    const Project *m_project;
    bool m_remote;
    std::unordered_set<std::string> m_usedProjectNames;
    bool m_readOnly;
    Flags<ProjectType> m_selectedProjectTypes;
    /// The project kinds the tiles show.
    Flags<ProjectType> m_kinds = Flags<ProjectType>::fromInt(0);
    Signal<> m_kindsChanged;
    /// The layer kind whose layers the page shows ("Segmentation" or "Geometric Annotations").
    QString m_layerKind;
    Signal<> m_layerKindChanged;
    UI::SettingBinding *m_layerKindBinding = nullptr;
    LayersEditor *m_pixelwiseEditor = nullptr;
    LayersEditor *m_geometricEditor = nullptr;
    TagsEditor *m_tagsEditor = nullptr;
    DatasetLicenseEditor *m_licenseEditor = nullptr;
    CheckableImage *m_segmentationTile = nullptr;
    CheckableImage *m_geometricTile = nullptr;
    CheckableImage *m_classificationTile = nullptr;
};

}  // namespace Quarvex
