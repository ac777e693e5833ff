/*
 * Answers menus and modal dialogs from a script so that a test does not block in their exec(). An
 * application-wide event filter notices a window being shown and defers respond(), which describes
 * the window, takes the first script entry that fits, records what it saw and acts on the window.
 * A window that no entry fits is recorded as unexpected, fails the test and is closed. The script
 * and the record are shared by everything that runs until reset() clears both.
 */
#include <Quarvex/Testing/ModalResponder.h>

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace Quarvex::Testing {

namespace {

ModalResponder *g_instance = nullptr;

// Removes every ampersand, so the mnemonic in "&Remove" does not stop it from equalling "Remove".
// Both sides of a comparison go through here, so scripts may give either form.
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// An empty pattern fits any window. Otherwise a case-sensitive substring, or an unanchored regular
// expression, has to be found in the title or in the text; a regex must bring its own ^ and $ to
// match the whole.
bool matches(const ModalResponder::Answer &answer, const QString &title, const QString &text)
{
    if (answer.pattern.isEmpty())
        return true;
    if (answer.regex) {
        const QRegularExpression expression(answer.pattern);
        return expression.match(title).hasMatch() || expression.match(text).hasMatch();
    }
    return title.contains(answer.pattern) || text.contains(answer.pattern);
}

QAction *menuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator() && plain(action->text()) == plain(text))
            return action;
    }
    return nullptr;
}

QAbstractButton *buttonWithText(QWidget *dialog, const QString &text)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (plain(button->text()) == plain(text))
            return button;
    }
    return nullptr;
}

// The message box test must come before the QDialog one, because a QMessageBox is a QDialog too.
// Clicking the escape button lets the box report that button as its result; done() serves boxes
// that have none.
void closeWindow(QWidget *window)
{
    if (auto *menu = qobject_cast<QMenu *>(window)) {
        menu->close();
    } else if (auto *box = qobject_cast<QMessageBox *>(window)) {
        if (QAbstractButton *escape = box->escapeButton())
            escape->click();
        else
            box->done(QDialog::Rejected);
    } else if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->done(QDialog::Rejected);
    }
}

// Tries a message box's default button, then its first button with an accept or yes role, so that
// the box registers a real click. Other dialogs, and boxes with no such button, get accept().
void acceptWindow(QWidget *window)
{
    if (auto *box = qobject_cast<QMessageBox *>(window)) {
        if (QAbstractButton *button = box->defaultButton()) {
            button->click();
            return;
        }
        for (QAbstractButton *button : box->buttons()) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                button->click();
                return;
            }
        }
    }
    if (auto *dialog = qobject_cast<QDialog *>(window))
        dialog->accept();
}

ModalResponder::Seen describe(QWidget *window)
{
    ModalResponder::Seen seen;
    seen.className = QString::fromLatin1(window->metaObject()->className());
    seen.title = window->windowTitle();
    if (auto *menu = qobject_cast<QMenu *>(window)) {
        seen.title = menu->title();
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                seen.buttons << plain(action->text());
        }
        return seen;
    }
    if (auto *box = qobject_cast<QMessageBox *>(window))
        seen.text = box->text();
    else if (auto *input = qobject_cast<QInputDialog *>(window))
        seen.text = input->labelText();
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty())
            seen.buttons << plain(button->text());
    }
    return seen;
}

}  // namespace

ModalResponder::ModalResponder()
{
    g_instance = this;
    qApp->installEventFilter(this);
}

ModalResponder::~ModalResponder()
{
    // A responder created later has taken over the pointer; destroying an older one must not clear
    // it.
    if (g_instance == this)
        g_instance = nullptr;
}

ModalResponder *ModalResponder::instance()
{
    return g_instance;
}

void ModalResponder::pressButton(const QString &pattern, const QString &buttonText)
{
    add({pattern, Action::PressButton, buttonText});
}

void ModalResponder::accept(const QString &pattern)
{
    add({pattern, Action::Accept, {}});
}

void ModalResponder::reject(const QString &pattern)
{
    add({pattern, Action::Reject, {}});
}

void ModalResponder::triggerMenu(const QString &entryText)
{
    add({{}, Action::TriggerMenu, entryText});
}

void ModalResponder::enterText(const QString &pattern, const QString &text)
{
    add({pattern, Action::SetText, text});
}

void ModalResponder::run(const QString &pattern, std::function<void(QWidget *)> work)
{
    Answer answer{pattern, Action::Run, {}};
    answer.run = std::move(work);
    add(std::move(answer));
}

void ModalResponder::add(Answer answer)
{
    m_script.push_back(std::move(answer));
}

void ModalResponder::reset()
{
    m_script.clear();
    m_seen.clear();
}

bool ModalResponder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(watched);
    // Windows whose "progressWindow" property is true are left alone: they are neither recorded
    // nor answered, and use up no script entry.
    if (!window->isWindow() || window->property("progressWindow").toBool())
        return false;
    const bool isMenu = qobject_cast<QMenu *>(window) != nullptr;
    const bool isModalDialog = qobject_cast<QDialog *>(window) != nullptr
                               && (window->isModal() || window->windowModality() != Qt::NonModal);
    if (isMenu || isModalDialog) {
        // Answer once the window runs its own event loop.
        QPointer<QWidget> guard(window);
        // The show event arrives before exec() starts its loop, so a direct answer would come too
        // early. By the time the timer fires the window may be deleted or hidden, hence the guard;
        // with this as context, the call is dropped if the responder is gone.
        QTimer::singleShot(0, this, [this, guard] {
            if (guard && guard->isVisible())
                respond(guard);
        });
    }
    return false;
}

void ModalResponder::respond(QWidget *window)
{
    Seen seen = describe(window);
    auto *menu = qobject_cast<QMenu *>(window);
    auto answer = m_script.end();
    // Entries are tried in script order, but one that does not fit is skipped and kept for a later
    // window. A menu takes a TriggerMenu entry only if it contains that item, or a Reject whose
    // pattern fits its title; a dialog takes anything except TriggerMenu.
    for (auto it = m_script.begin(); it != m_script.end(); ++it) {
        const bool menuAnswer = it->action == Action::TriggerMenu;
        if (menu ? (menuAnswer ? menuEntry(menu, it->argument) != nullptr
                               : it->action == Action::Reject && matches(*it, seen.title, {}))
                 : !menuAnswer && matches(*it, seen.title, seen.text)) {
            answer = it;
            break;
        }
    }
    if (answer == m_script.end()) {
        seen.expected = false;
        m_seen.push_back(seen);
        ADD_FAILURE() << "Unexpected modal " << seen.className.toStdString() << " \""
                      << seen.title.toStdString() << "\": " << seen.text.toStdString();
        closeWindow(window);
        return;
    }
    // Copied and erased before acting, because a click can open another modal whose nested loop
    // calls respond() again. That call must not find this entry still in the script, and may
    // change the container under the iterator.
    const Answer chosen = *answer;
    m_script.erase(answer);
    m_seen.push_back(seen);

    switch (chosen.action) {
    case Action::PressButton:
        if (QAbstractButton *button = buttonWithText(window, chosen.argument)) {
            button->click();
        } else {
            ADD_FAILURE() << "No button \"" << chosen.argument.toStdString() << "\" in \""
                          << seen.title.toStdString() << "\"";
            closeWindow(window);
        }
        break;
    case Action::Accept:
        acceptWindow(window);
        break;
    case Action::Reject:
        closeWindow(window);
        break;
    case Action::TriggerMenu:
        // Neither menu nor the entry is null here, since the search accepts TriggerMenu only for a
        // menu holding that item. Return then triggers the active item, which makes exec() return
        // it.
        menu->setActiveAction(menuEntry(menu, chosen.argument));
        QTest::keyClick(menu, Qt::Key_Return);
        // A menu that stays open when an entry is triggered is closed here.
        if (menu->isVisible())
            menu->close();
        break;
    case Action::Run:
        // Nothing closes the window afterwards; the callback has to do so itself if the test is to
        // get past exec().
        if (chosen.run)
            chosen.run(window);
        break;
    case Action::SetText:
        if (auto *input = qobject_cast<QInputDialog *>(window))
            input->setTextValue(chosen.argument);
        else if (auto *edit = window->findChild<QLineEdit *>())
            edit->setText(chosen.argument);
        acceptWindow(window);
        break;
    }
}

}  // namespace Quarvex::Testing
