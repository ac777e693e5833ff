#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <Eigen/Core>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QAbstractSlider;
class QSpinBox;
class QDoubleSpinBox;
class QComboBox;
class QAbstractButton;
class QLineEdit;

namespace Quarvex {
class Progress;
}

/// Qt-facing helpers of the platform; GUI thread only unless a function says otherwise.
namespace Quarvex::QtHelpers {

// ---- File dialogs -------------------------------------------------------------------------

enum class FileDialogKind { OpenFile, SaveFile, ExistingDirectory };

/// What a file dialog was asked to show; handed to the hook instead of showing it.
struct FileDialogRequest
{
    FileDialogKind kind = FileDialogKind::OpenFile;
    QString id;
    QString caption;
    QString filter;
    QString startDir;
};

/// The hook's answer: the chosen path(s) and the filter that was selected.
struct FileDialogAnswer
{
    QStringList paths;
    QString selectedFilter;
};

/// With a hook set, no dialog is shown: the hook answers, and nullopt means cancel. An empty
/// function removes the hook. Returns the hook it replaced.
using FileDialogHook = std::function<std::optional<FileDialogAnswer>(const FileDialogRequest &)>;
FileDialogHook setFileDialogHook(FileDialogHook hook);

/// Non-native dialogs that remember the last folder per `id` in the global settings
/// ("QtHelpers.lastDir.<id>"); an empty `startDir` starts there. Empty result on cancel.
QString getOpenFilename(QWidget *parent, const QString &id, const QString &caption,
                        const QString &filter, QString *selectedFilter = nullptr,
                        QString startDir = {}, QWidget *extra = nullptr, int options = 0);
/// `text` pre-fills the file name.
QString getSaveFilename(QWidget *parent, const QString &id, const QString &caption,
                        const QString &filter, QString *selectedFilter = nullptr,
                        QString startDir = {}, QWidget *extra = nullptr, QString text = {},
                        int options = 0);
QString getExistingDirectory(QWidget *parent, const QString &id, const QString &caption,
                             QString startDir = {});

// ---- Icons, style sheets, scaling ---------------------------------------------------------

/// Icon from the resources ":/icons/<s>/<name>" (s = 16 ... 128, also "<base>@2x.<ext>"), then
/// ":/<name>" and ":/kx/<name>", for `name` and then each alternative. A ".png" name is also
/// found as its ".svg" sibling. A missing icon gives an empty icon and one warning per name.
QIcon generateMultiSizeIcon(const std::string &name,
                            const std::vector<std::string> &alternatives = {});

/// Substitutes the style-sheet variables in `sheet`: statements "@def <name> <value>;" are
/// removed and define variables, every "@<name>" is replaced by its value (longest names
/// first); an undefined reference stays and is logged once. Returns the definitions.
std::map<std::string, std::string> convertStyleSheet(QString &sheet);

/// $QUARVEX_UI_SCALE when it holds a positive number, else the platform setting "uiScaling"
/// (read by updateUiScalingFromSettings(), default 1.0).
double customUiScaling();
/// The factor widgets scale pixel sizes by; equal to customUiScaling().
double dpiScale();
/// Reads the "uiScaling" setting again.
void updateUiScalingFromSettings();

// ---- Background work ----------------------------------------------------------------------

/// Runs `work` on its own thread while this (GUI) thread keeps processing events; shows a
/// modal progress dialog with `title` and the busy text `text` when the work takes longer than
/// 300 ms. Returns when the work has finished and rethrows an exception that escaped it.
void runInBackground(const std::function<void()> &work, const QString &text, const QString &title,
                     QWidget *parent = nullptr);
/// As above, but `work` reports through the dialog, which it receives as its Progress: the
/// dialog (a child of `parent` with `flags`) shows the work's own tasks and steps, and its
/// Cancel cancels them. The dialog is there from the start, shown after 300 ms.
void runInBackground(const std::function<void(Progress &)> &work, QWidget *parent,
                     Qt::WindowFlags flags = {});

// ---- Small conversions --------------------------------------------------------------------

QString toBase64(const QByteArray &bytes);
/// Empty when `text` is not valid Base64.
QByteArray fromBase64(const QString &text);

/// RGBA of `color` in 0..1.
Eigen::Vector4d convertToVec4(const QColor &color);
/// Components clamped to 0..1.
QColor convertToQColor(const Eigen::Vector4d &rgba);

/// Sets a control's value with its signals blocked.
void setSilent(QAbstractSlider *slider, int value);
void setSilent(QSpinBox *spinBox, int value);
void setSilent(QDoubleSpinBox *spinBox, double value);
/// Selects the item at `index`.
void setSilent(QComboBox *comboBox, int index);
/// Checked state of a check box or any checkable button.
void setSilent(QAbstractButton *button, bool checked);
void setSilent(QLineEdit *lineEdit, const QString &text);

}  // namespace Quarvex::QtHelpers
