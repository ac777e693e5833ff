// Renders the UI kit's windows with the application theme into PNG files for a visual check:
// ui_kit_screenshots <output folder>. Run under a real display server
// (scripts/ui-kit-screenshots.sh).
#include "common/ui/FramedWidgetWithButtons.h"
#include "common/ui/InfoBoxes.h"
#include "common/ui/ListManipulator.h"
#include "common/ui/UiHelpers.h"
#include "project/ui/ProjectUi.h"

#include <Quarvex/Qt/ProgressDialog.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

using namespace Quarvex;

namespace {

QString g_folder;
int g_failures = 0;

void save(QWidget *widget, const QString &name)
{
    QApplication::processEvents();
    const QString path = g_folder + QLatin1Char('/') + name;
    if (!widget || !widget->grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Grabs the modal window that `open` runs, then closes it.
void grabModal(const QString &name, const std::function<void()> &open)
{
    QTimer::singleShot(200, [name] {
        QWidget *window = QApplication::activeModalWidget();
        save(window, name);
        if (auto *dialog = qobject_cast<QDialog *>(window))
            dialog->done(QDialog::Rejected);
    });
    open();
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_kit_screenshots <output folder>\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);
    qunsetenv("TEAMCITY_VERSION");
    app.setStyleSheet(UI::loadApplicationStyleSheet());

    grabModal(QStringLiteral("about-box.png"), [] { UI::showAboutDialog(nullptr); });

    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tags"));
        auto *layout = new QVBoxLayout(&window);
        auto *list = new ListManipulator(QStringLiteral("Tag"), QStringLiteral("Tags"), 0, 20);
        list->setRows({{QStringLiteral("Liver"), QColor(QStringLiteral("#d9534f")), 0},
                       {QStringLiteral("Kidney left"), QColor(QStringLiteral("#4caf7d")), 1},
                       {QStringLiteral("Kidney right"), QColor(QStringLiteral("#3d8fd1")), 2}});
        list->addDefault();
        list->addDefault();
        layout->addWidget(list);
        window.resize(420, 330);
        window.show();
        save(&window, QStringLiteral("list-editor.png"));
    }

    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *panel = new FramedWidgetWithButtons;
        panel->setTitle(QStringLiteral("Label maps"));
        panel->addAction(QStringLiteral("Add"), QStringLiteral("IconAdd.png"), {});
        panel->addAction(QStringLiteral("Remove"), QStringLiteral("IconClose.png"), {});
        auto *list = new ListManipulator(QString(), QString(), 0, 20);
        list->setRows({{QStringLiteral("Organ"), QColor(QStringLiteral("#e3c567")), 0}});
        panel->setWidget(list);
        layout->addWidget(panel);
        window.resize(420, 220);
        window.show();
        save(&window, QStringLiteral("framed-panel.png"));
    }

    ProjectImportResult result;
    result.importedDatasets = 12;
    result.importedLabelMaps = 3;
    result.duplicateDatasets = 1;
    result.errors = {"/data/study/broken.nii: not a NIfTI file"};
    grabModal(QStringLiteral("import-summary.png"),
              [&result] { UI::showImportInfo(result, nullptr); });

    {
        ProgressDialog dialog(nullptr, Qt::FramelessWindowHint);
        auto task = dialog.addTask(40, "Loading dataset");
        task->setCurrentStep(17);
        task->setDescription("Reading slice 17 of 40");
        dialog.show();
        dialog.adjustSize();
        save(&dialog, QStringLiteral("progress-dialog.png"));
    }

    {
        nlohmann::json models = {{"Organ segmentation",
                                  {{"Authors", "Imaging lab"},
                                   {"Website", "https://example.org/organs"},
                                   {"License", "Apache-2.0"}}},
                                 {"Lesion detector",
                                  {{"Authors", "A. Author, B. Author"},
                                   {"Website", "https://example.org/lesions"},
                                   {"License", "MIT"}}}};
        QMessageBox *box = UI::acknowledgmentsMessageBox(models, nullptr, false);
        box->show();
        save(box, QStringLiteral("model-acknowledgments.png"));
        delete box;
    }
    return g_failures == 0 ? 0 : 1;
}
