#pragma once

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace Quarvex {

/// The chooser of the active Python environment: a combo box of interpreters ("<venv>/bin/python";
/// the first entry, with an empty path, is the system's Python) and "Add...", which asks for
/// another interpreter through the file dialog "PythonEnvironment" and selects it. It edits a
/// working copy; the caller reads and stores it. GUI thread only.
class ActiveEnvironmentControl : public QWidget
{
public:
    /// `settingName` names the setting the chooser edits (e.g. "activeEnvironment").
    explicit ActiveEnvironmentControl(QString settingName, QWidget *parent = nullptr);
    ~ActiveEnvironmentControl() override;

    const QString &settingName() const { return m_settingName; }
    /// The widget to put on a page (the control itself).
    QWidget *widget() { return this; }

    /// Replaces the offered interpreters (the system's entry stays first).
    void setEnvironmentsList(const std::vector<std::string> &paths);
    std::vector<std::string> environments() const;
    /// Selects the interpreter, adding it when it is not offered yet; "" selects the system's.
    void setActiveEnvironment(const std::string &path);
    std::string activeEnvironment() const;

    QComboBox *comboBox() const { return m_combo; }
    QPushButton *addButton() const { return m_add; }

private:
    void addEnvironment();

    QString m_settingName;
    QComboBox *m_combo = nullptr;
    QPushButton *m_add = nullptr;
};

}  // namespace Quarvex
