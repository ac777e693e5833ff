#pragma once

#include "settings/ApplicationSettingsValues.h"
#include "settings/ModelsPageLogic.h"

#include <Quarvex/Core/Signal.h>

#include <QColor>
#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace Quarvex {

class ActiveEnvironmentControl;

/// The widgets of the application page, by the object names the page and its tests use.
struct ApplicationSettingsForm
{
    void setupUi(QWidget *page);
    QWidget *buildGeneralPage();
    QWidget *buildModelsPage();
    QWidget *buildAppearancePage();
    QWidget *buildPerformancePage();
    QWidget *buildPythonPage();

    QListWidget *SubSettingsList = nullptr;
    QGroupBox *SubSettingsBox = nullptr;
    QStackedWidget *SubSettingsStack = nullptr;
    // General
    QCheckBox *ShowPatientInformation = nullptr;
    QLineEdit *QuarvexHalvardPathLine = nullptr;
    QToolButton *QuarvexHalvardPathButton = nullptr;
    QComboBox *RedoKey = nullptr;
    QComboBox *AnimationComboBox = nullptr;
    QComboBox *LogLevel = nullptr;
    QLineEdit *VindraLogFilePathLine = nullptr;
    QSpinBox *ImageSetPageStep = nullptr;
    QComboBox *AlignViewsToVoxelGrid = nullptr;
    QCheckBox *EnableExperiments = nullptr;
    QCheckBox *Link2DAnd3DOpacity = nullptr;
    // Appearance
    QSpinBox *ViewBorderSize = nullptr;
    QToolButton *DataViewBackground = nullptr;
    QToolButton *ROIColor = nullptr;
    QCheckBox *ShowLabelMapContours = nullptr;
    // Performance
    QCheckBox *Live3DLabelUpdate = nullptr;
    QComboBox *LODRendering = nullptr;
    QLabel *LODRenderingSizeLabel = nullptr;
    QSpinBox *LODRenderingSize = nullptr;
    QSpinBox *DicomCacheSize = nullptr;
    QSpinBox *ThumbnailCacheSize = nullptr;
    QSpinBox *UndoMemoryLimit = nullptr;
    QCheckBox *RecordUndoBrush = nullptr;
    QCheckBox *cacheCheck = nullptr;
    QSpinBox *cacheSpin = nullptr;
    // AI Models
    QLineEdit *mlDownloadDirLineEdit = nullptr;
    QToolButton *mlDownloadDirButton = nullptr;
    QCheckBox *showDownloadedOnly = nullptr;
    QTableWidget *mlModelsTableWidget = nullptr;
    // Python
    QCheckBox *DontModifySysPath = nullptr;
    /// Replaced by the environment chooser when the page is built (null from then on).
    QWidget *ActiveEnvironmentPlaceholder = nullptr;
    QLabel *PythonPackageVersionLabel = nullptr;
};

/// The application page of the settings dialog: working copies of the application settings,
/// written only by applyApplicationSettings (a typed models folder is stored when the field is
/// left). GUI thread only.
class ApplicationWidget : public QWidget
{
public:
    explicit ApplicationWidget(QWidget *parent = nullptr);
    ~ApplicationWidget() override;

    /// Writes the page into the settings and applies what takes effect at once.
    void applyApplicationSettings();
    /// The values the page shows.
    ApplicationSettingsValues values() const;

    /// The AI models page's state: the ticked models and the folder of the table.
    const ModelsPageLogic &models() const { return m_models; }

    /// Fills the models table for the folder in the field unless it was filled for it already.
    void updateMLModelsTable();
    /// Shows only installed models when `installedOnly`.
    void filterDownloaded(bool installedOnly);
    QColor backgroundColor() const { return m_backgroundColor; }
    /// Shows which version of the application's Python package the chosen environment holds.
    void updatePythonPackageVersion();
    /// The Python page's environment chooser.
    ActiveEnvironmentControl &environmentControl() const { return *m_environmentControl; }
    QColor maskColor() const { return m_maskColor; }

private:
    void selectSubPage(const QString &text);
    /// Shows the stored values and connects the controls, page by page.
    void showGeneral(const ApplicationSettingsValues &v);
    void showAppearance(const ApplicationSettingsValues &v);
    void showPerformance(const ApplicationSettingsValues &v);
    void setUpModelsPage(const ApplicationSettingsValues &v);
    void setUpPythonPage();
    /// The user turned the local data cache on or off: asks, then keeps or refuses the change.
    void switchCache(bool checked);
    void pickColor(QColor &color, QToolButton *button, const QString &title);
    void storeModelsDirectory();
    void chooseModelsDirectory();
    void addModelRow(const ModelsPageLogic::Row &row);
    /// The button that shows a model's acknowledgments (disabled when it has none).
    QPushButton *acknowledgmentsButton(const ModelsPageLogic::Row &row);
    /// The download column of table row `r`: a tick box, or why the model cannot be ticked.
    void showModelStatus(int r, const ModelsPageLogic::Row &row);
    /// The download step of applying: the chosen models into the field's folder, then the
    /// result box. Whether it ran.
    bool downloadChosenModels();
    /// The Python page into the platform's Python settings.
    void storePythonSettings() const;

    ApplicationSettingsForm m_ui;
    /// Whether the local data cache is on, as the user last confirmed.
    bool m_cacheEnabled = false;
    Signal<> m_cacheChanged;
    QColor m_backgroundColor;
    QColor m_maskColor;
    ModelsPageLogic m_models;
    std::unique_ptr<ActiveEnvironmentControl> m_environmentControl;
};

}  // namespace Quarvex
