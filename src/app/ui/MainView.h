#pragma once

#include "app/ui/ShellPage.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"
#include "project/ThumbnailLoader.h"
#include "project/ui/DataSetOpener.h"
#include "settings/ServerSettingsChange.h"

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/Signal.h>

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class QButtonGroup;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTextDocument;
class QTextEdit;
class ElidedLabel;

namespace Quarvex {

class AnnotationView;
class DataSet;
class DatabaseView;
class FloatingActionButton;
class Project;

/// The window content of an open project: the top bar with the project's name and the page
/// buttons, the instructions panel and the pages (database, annotation). It saves the loaded
/// dataset and the project file, and answers the project's save failures. GUI thread only.
namespace Network {
class AuthorizationProvider;
class RemoteEventListener;
}  // namespace Network
namespace Vindra {
class LockRefresh;
class ProjectSaving;
class SaveFailureQuestions;
class ServerProjectSession;
class TokenRefresh;
}  // namespace Vindra

class MainView final : public QWidget, public SignalReceiver, public Configurable
{
public:
    enum Page : int { DatabasePage = 0, AnnotationPage = 1, ExperimentsPage = 2, ExportPage = 3 };

    /// Both callbacks must be set: `close` closes the project, `serialize` writes the project
    /// file and returns whether it succeeded. The project outlives the view.
    /// While the window is built, a frameless "Loading project..." window counts three steps
    /// (the form, the pages, the rest).
    MainView(Project &project, std::function<void()> close, std::function<bool()> serialize);
    /// With the pages of `pages` in place of the application's (builtinPages()).
    MainView(Project &project, std::function<void()> close, std::function<bool()> serialize,
             std::vector<ShellPageEntry> pages);
    ~MainView() override;

    void switchToGallery();
    void switchToEditor();
    /// Only when the experiments page exists and the project segments pixelwise.
    void switchToExperiments();
    void switchToExport();
    /// Opens a dataset without decoding its files on the GUI thread: they are read on the
    /// annotation page's worker, and the latest choice of the gallery, the strip or the command
    /// line wins. `whenOpened` runs after the switch (loaded or reported), not when the choice
    /// is replaced first.
    void openDataSet(DataDescriptor &descriptor, DataSetOpener::Feedback feedback,
                     std::function<void()> whenOpened = {});

    /// Restores the pages' states from the project file's "uiSettings" block.
    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;

    /// Saves the loaded dataset, then writes the project file; every failure in one text.
    Utils::Expected<void, std::string> saveProject();
    /// The window's part of closing the project or the application, run while the event loop
    /// turns, before the window is destroyed: stops following the server and renewing the
    /// dataset's lock, saves the loaded dataset (its layers written on a worker behind the
    /// progress window, a failed layer's question asked here), unloads it and writes the project
    /// file. `closeAnyway` gets what could not be saved; when it answers false the close is
    /// refused and the window goes on as before (a dataset whose save failed stays loaded). True
    /// when the close may go on: the destructor then finds nothing left to save.
    bool closeDown(const std::function<bool(const std::string &errors)> &closeAnyway);
    /// The project's answer when the layers of a dataset cannot be saved: discard, retry or
    /// export to a chosen file (the box comes back until a file is chosen).
    std::tuple<Project::FailureAction, std::string> showFailureDialog(const std::string &message);
    /// Reloads "instructions.html" of the project into the instructions panel.
    void loadInstructions();
    /// The project's settings dialog; what the user confirms is applied to the open project and
    /// the project file is written. Read-only projects get the dialog without changes.
    void showSettings();
    /// A server project's settings change, sent from a worker; the project reopens once it is
    /// taken and stays open, following the server again, when it is refused.
    void sendServerSettingsChange(const ServerSettingsChange::Configuration &before,
                                  const SettingsDialogResult &result);
    /// Server projects: hands the provider to the event listener and the thumbnail loader and
    /// schedules the renewal of its access token. Nothing for other projects.
    void setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider);

private:
    /// Offers the experiments page (its button and separator) only while the application
    /// settings enable experiments, and never for a project other than a local one with
    /// pixelwise segmentation; leaves the page first when it is shown and no longer offered.
    void showExperimentsAsSet();
    void toggleImageNameVisibility(bool visible);
    /// The save button: saves and shows the outcome.
    void saveFromButton();
    /// Shows the instructions document; an empty text leaves the panel hidden.
    void showInstructions(const QString &html);
    /// The import dialog of the add-data button, applied to the project.
    void importData();
    /// The share button: the project's share link on the clipboard and a short note.
    void shareProject();

    /// The form's widgets, named as their object names.
    struct Form
    {
        QWidget *topBar = nullptr;
        QLabel *appLogo = nullptr;
        QLabel *projectName = nullptr;
        QLabel *readOnlyLabel = nullptr;
        ElidedLabel *imageName = nullptr;
        QPushButton *switchToLibrary = nullptr;
        QPushButton *switchToDetail = nullptr;
        QPushButton *switchToExperiments = nullptr;
        QPushButton *switchToExport = nullptr;
        QPushButton *about = nullptr;
        QPushButton *settings = nullptr;
        QPushButton *share = nullptr;
        QPushButton *saveProject = nullptr;
        QPushButton *closeProject = nullptr;
        QButtonGroup *buttonGroup = nullptr;
        QSplitter *splitter = nullptr;
        QScrollArea *instructionsScrollArea = nullptr;
        QTextEdit *instructionsPanel = nullptr;
        QStackedWidget *frameStack = nullptr;
        FloatingActionButton *addData = nullptr;
    };

    void warnIfDisplayTooLow();
    /// Before the last save: no dataset opening, server event or lock renewal any more.
    void stopFollowingTheProject();
    /// The save with its failure questions, the server session and the lock renewal.
    void setUpSaving();
    /// The pages of the page table, in the page stack.
    void buildPages();
    void connectTopBar();
    void buildForm();
    void addPageButtons(QHBoxLayout &hbox);
    void addIconButtons(QHBoxLayout &hbox);
    /// The instructions panel and the page stack, side by side.
    void buildPanels(QGridLayout &grid);
    void connectProject();
    /// The page switch of every page button, also when the page is shown already.
    void showPage(int page);
    /// Indices into the page table, in the order of the blocks of "uiSettings".
    std::vector<std::size_t> pagesInConfigurationOrder() const;
    void pageChanged(int page);
    void dataSetLoaded(DataSet &dataSet);
    void dataSetUnloading();
    /// The save button follows the server's edit lock of the loaded dataset (null: none).
    void refreshSaveButton(const DataSet *loaded);
    /// The server changed the project in a way the open project does not follow.
    void showOutOfStepWarning(const std::string &reason);
    /// The loaded dataset `name` was deleted on the server while it was opened or saved.
    void showLoadedDatasetDeleted(const QString &name);

    Project &m_project;
    ProjectSortFilter m_sortFilter;
    std::function<void()> m_closeCallback;
    std::function<bool()> m_serializeCallback;
    ThumbnailLoader m_thumbnailLoader;
    std::unique_ptr<QTextDocument> m_instructionsDocument;
    /// The pages in button and stack order; a page not part of the application is null.
    std::vector<ShellPageEntry> m_pageTable;
    std::vector<std::unique_ptr<ShellPage>> m_pages;
    struct PageButton
    {
        QPushButton *button;
        QFrame *separator;
    };
    std::vector<PageButton> m_pageButtons;
    Form m_ui;
    DatabaseView *m_databaseView = nullptr;
    AnnotationView *m_annotationView = nullptr;
    /// Whether the project may ever offer the experiments page (decided once, at construction).
    bool m_experimentsAvailable = false;
    QString m_lastImportTab;
    /// Server projects only: the event listener and the renewal of the access token.
    std::unique_ptr<Vindra::ServerProjectSession> m_serverSession;
    /// Renews the server lock of the loaded dataset before it lapses.
    std::unique_ptr<Vindra::LockRefresh> m_lockRefresh;
    /// The save and the answers to save failures; asks through m_failureQuestions.
    std::unique_ptr<Vindra::SaveFailureQuestions> m_failureQuestions;
    std::unique_ptr<Vindra::ProjectSaving> m_saving;
    /// Set once closeDown() has saved and unloaded for the close.
    bool m_closedDown = false;
    /// Blocks of pages this window does not show, written back unchanged.
    Properties m_keptBlocks{"kept"};
};

}  // namespace Quarvex
