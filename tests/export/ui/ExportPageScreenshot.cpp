// Renders the export page on the export fixture into PNGs, for looking at the page under a
// virtual display: export_page_screenshot <folder>
// Writes export-page.png (label maps of the first layer, split preview on), export-tags.png
// (the tags encoding with its combinations and counts), export-summary.png (the summary
// with the database view filtered to the volumes: total and filtered sections),
// export-tag-split-report.png (the report of an export split by tags, grabbed from the screen)
// and the "Remote Copy" to a fake server on 127.0.0.1: export-remote-copy-progress.png and
// export-remote-copy-report.png.
#include "common/ui/UiHelpers.h"
#include "dataset/DataDescriptor.h"
#include "export/ExportFixture.h"
#include "export/ui/ExportView.h"
#include "network/Network.h"
#include "project/Project.h"
#include "project/ProjectSortFilter.h"

#include <Quarvex/Testing/FakeAnnotationServer.h>
#include <Quarvex/Testing/Screenshot.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <thread>

using namespace Quarvex;
using Export::ExportOptions;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Testing::ScreenshotFolder out(argc, argv, "export_page_screenshot");
    if (!out.isOpen())
        return 2;
    UI::applyApplicationStyle(app);
    QTemporaryDir folder;
    auto project = Testing::writeExportFixture(folder.path() + "/project");
    ProjectSortFilter sortFilter(*project);
    Export::ExportView page(*project, sortFilter);
    page.resize(1600, 1000);
    page.show();
    page.logic().edit([](ExportOptions &o) {
        o.outputFolder = QStringLiteral("/data/exports/liver");
        o.splitDatasets = true;
    });
    out.save(&page, "export-page.png", 20);

    page.logic().edit([](ExportOptions &o) {
        o.filtering.exportOnlyLabeled = false;
        o.labelEncoding.activeExportType = {Export::TagsEncoding, 0};
        auto &rows = o.labelEncoding.tags.front().encodings;
        rows[0].filter.setBoolFilter(0, TagFilterState::With);
        rows[1].filter.setEnumFilter(1, {1});
    });
    out.save(&page, "export-tags.png", 20);

    sortFilter.setSortFilter({}, [](const DataDescriptor *d) { return d->name() != "xray"; });
    out.save(page.findChild<QWidget *>("ProjectSummary_widget"), "export-summary.png", 20);
    sortFilter.setSortFilter({}, {});

    // A split by tags (reviewed datasets train, poor ones validate) exported into an empty
    // folder: the page with its report on the screen.
    {
        page.logic().edit([&folder](ExportOptions &o) {
            o.outputFolder = folder.path() + "/tag-split";
            o.filtering.exportOnlyLabeled = false;
            o.labelEncoding.activeExportType = {Export::LabelMapLayer, 0};
            o.splitDatasets = true;
            o.splitting.splitMode = ExportOptions::SplittingOptions::Tags;
            o.splitting.trainingSetFilter.setBoolFilter(0, TagFilterState::With);
            o.splitting.validationSetFilter.setEnumFilter(1, {1});
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (box->text().contains("does not exist")) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
            poll.stop();
            QTest::qWait(300);
            out.saveScreenArea(&page, page.frameGeometry(), "export-tag-split-report.png");
            box->accept();
        });
        poll.start(50);
        page.findChild<QPushButton *>("pushButtonRunExport")->click();
        (void)QTest::qWaitFor([&] { return !poll.isActive(); }, 60000);
    }

    // "Remote Copy" to a fake server that takes its time with each dataset: the copy's progress
    // over the page, then its report.
    curl_global_init(CURL_GLOBAL_ALL);
    {
        const Network::TransferHandleScope transfers;
        Testing::FakeAnnotationServer server;
        server.addUser("demo", "demo");
        server.on("POST", "/api/v1/projects/\\d+/datasets/?", [](const Testing::HttpRequest &) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return Testing::HttpReply::json(R"({"detail":"The disk of the server is full"})", 507);
        });
        sortFilter.setSortFilter({}, {});
        page.findChild<QTabBar *>("copyModeTabBar")->setCurrentIndex(1);
        page.findChild<QLineEdit *>("copyDestinationEdit")
            ->setText(QString::fromStdString(server.baseUrl()));
        page.findChild<QCheckBox *>("copySelectedOnlyCheckBox")->setChecked(false);
        // The login answers itself; the progress is grabbed while the copy runs.
        bool grabbed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (modal->objectName() == "LoginDialog") {
                modal->findChild<QLineEdit *>("usernameEdit")->setText("demo");
                modal->findChild<QLineEdit *>("passwordEdit")->setText("demo");
                modal->findChild<QPushButton *>("loginButton")->click();
            } else if (modal->objectName() == "CopyProgress" && !grabbed) {
                grabbed = true;
                QTest::qWait(900);
                out.saveScreenArea(&page, page.geometry(), "export-remote-copy-progress.png");
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                out.save(box, "export-remote-copy-report.png", 5);
                box->accept();
                poll.stop();
            }
        });
        poll.start(50);
        page.findChild<QPushButton *>("copyButton")->click();
        (void)QTest::qWaitFor([&] { return !poll.isActive(); }, 60000);
    }
    return out.exitCode();
}
