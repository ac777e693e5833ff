#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace Quarvex::Testing {

/// Answers modal dialogs and popup menus of the code under test from a script, so that no GUI
/// test blocks. Catches the showing of every modal QDialog (QMessageBox, QInputDialog, ...) and
/// of every QMenu; the first scripted answer whose pattern matches the title or text is used
/// once. A window without an answer is closed (rejected) and fails the running test with its
/// title. Progress windows are left alone. One instance is installed by the GUI test main.
class ModalResponder final : public QObject
{
public:
    enum class Action { PressButton, Accept, Reject, TriggerMenu, SetText, Run };

    /// One scripted answer. `pattern` is a substring of the title or text, or a regular
    /// expression when `regex` is set; an empty pattern matches any window.
    struct Answer
    {
        QString pattern;
        Action action = Action::Accept;
        QString argument;  // button text, menu entry text or the text to enter
        bool regex = false;
        /// Action::Run: works the window as a user would, and ends it (or leaves it open).
        std::function<void(QWidget *)> run{};
    };

    /// What a window showed when it was answered (or refused).
    struct Seen
    {
        QString className;
        QString title;
        QString text;
        QStringList buttons;  // button texts, or menu entry texts
        bool expected = true;
    };

    ModalResponder();
    ~ModalResponder() override;

    static ModalResponder *instance();

    void pressButton(const QString &pattern, const QString &buttonText);
    void accept(const QString &pattern = {});
    void reject(const QString &pattern = {});
    void triggerMenu(const QString &entryText);
    /// Sets the text of an input dialog (or its first line edit) and accepts it.
    void enterText(const QString &pattern, const QString &text);
    /// Hands the window to `work`, which edits it and closes it through its own buttons.
    void run(const QString &pattern, std::function<void(QWidget *)> work);
    void add(Answer answer);

    const std::vector<Seen> &seen() const { return m_seen; }
    /// Answers not used yet.
    std::size_t pendingAnswers() const { return m_script.size(); }
    /// Forgets the script and the record.
    void reset();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void respond(QWidget *window);

    std::deque<Answer> m_script;
    std::vector<Seen> m_seen;
};

}  // namespace Quarvex::Testing
