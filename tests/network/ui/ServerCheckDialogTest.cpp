/*
 * Runs the server check against a fake server and watches its progress dialog from a timer. The
 * check call returns only once the check is over, so each test starts its poll timer first, and
 * the timer's callback reads or clicks the dialog while that call is still running. One test holds
 * the server's answer until the dialog was seen, the other cancels a stalled request.
 */
#include "network/ui/ServerCheckDialog.h"

#include "NetworkTestSupport.h"

#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Testing/FakeAnnotationServer.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace Quarvex::Network {
namespace {

using Quarvex::Testing::FakeAnnotationServer;
using Quarvex::Testing::HttpReply;

// Gives null when no progress dialog is showing; one that exists but is hidden does not count.
ProgressDialog *visibleProgressDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<ProgressDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

class ServerCheckDialog : public Network::Testing::NetworkTest
{
protected:
    FakeAnnotationServer m_server;
};

TEST_F(ServerCheckDialog, ShowsAFramelessBusyDialogWhileChecking)
{
    // The server answers only once the dialog was seen, so the check cannot end before it shows.
    bool dialogSeen = false;
    m_server.on("GET", "/api/v1/info", [this, &dialogSeen](const Quarvex::Testing::HttpRequest &) {
        m_server.waitUntil([&] { return dialogSeen; }, std::chrono::seconds(10));
        return HttpReply::json(R"({"name": "Vindra Server", "version": "1.4.0"})");
    });
    QString title;
    bool frameless = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        ProgressDialog *dialog = visibleProgressDialog();
        if (!dialog)
            return;
        // Read before the answer is released, as the dialog may be gone once the check ends.
        title = dialog->shownState().title;
        frameless = dialog->windowFlags().testFlag(Qt::FramelessWindowHint);
        poll.stop();
        {
            // The server's handler waits on this flag, so it changes under the server's lock,
            // which the block releases before the notify.
            auto lock = m_server.lockState();
            dialogSeen = true;
        }
        m_server.notifyStateChanged();
    });
    poll.start(0);
    const auto status = runCheckServerInBackground(m_server.baseUrl());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, ServerStatus::Ok);
    EXPECT_EQ(title, QStringLiteral("Checking server..."));
    EXPECT_TRUE(frameless);
    EXPECT_EQ(visibleProgressDialog(), nullptr);
}

TEST_F(ServerCheckDialog, CancelButtonAbortsTheCheck)
{
    HttpReply stalled = HttpReply::json("{}");
    stalled.stallAfterBytes = 0;
    m_server.reply("GET", "/api/v1/info", stalled);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        ProgressDialog *dialog = visibleProgressDialog();
        // Clicking only once a reply has stalled makes the cancel hit a request already under way.
        if (dialog && m_server.stalledReplies() > 0) {
            EXPECT_EQ(dialog->shownState().title, QStringLiteral("Checking server..."));
            dialog->findChild<QPushButton *>()->click();
            poll.stop();
        }
    });
    poll.start(5);
    EXPECT_FALSE(runCheckServerInBackground(m_server.baseUrl()));
    // The timer stops only after the click, so this shows that the empty result followed a cancel.
    EXPECT_FALSE(poll.isActive());
}

}  // namespace
}  // namespace Quarvex::Network
