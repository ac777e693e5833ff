#pragma once

#include <QColor>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QApplication;
class QDialog;
class QUrl;
class QEvent;
class QGroupBox;
class QMenu;
class QPushButton;
class QWidget;

namespace Quarvex::UI {

/// Style-sheet variable name to value (a colour such as "#3d8fd1", or a size such as "13pt").
/// Filled once at start-up from the application's style sheets; read-only afterwards.
extern QMap<QString, QString> g_uiStyleVariables;

/// An event filter that runs a callable; true from the callable stops the event. Helpers parent
/// it to the watched object, so it lives exactly as long as that object.
class LambdaFilter : public QObject
{
public:
    using Function = std::function<bool(QObject *, QEvent *)>;
    LambdaFilter(QObject *parent, Function function);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Function m_function;
};

/// Modal boxes that also log ("Vindra.Utils"); with $TEAMCITY_VERSION non-empty they only log.
/// The error box is titled "Error in <title>".
void showError(const QString &title, const QString &message, QWidget *parent = nullptr);
void showInfo(const QString &title, const QString &message, QWidget *parent = nullptr);

/// The variable's value; empty when the map is empty (silently) or the name is unknown (warning).
QString resolveStyleSheetVariable(const char *name);
/// Gives the widget `sheet` unless it has it already: a sheet set again, even the same one,
/// polishes the widget anew and lays out and repaints what holds it (beside an OpenGL canvas,
/// the whole window is composed again). For looks that follow a frequently told state.
void setStyleSheetIfChanged(QWidget &widget, const QString &sheet);

/// The cursor-following swatch-and-text popup: created on the first call, moved (and updated when
/// text or colour changed) by later calls. Destroying the returned pointer removes it.
std::unique_ptr<QWidget> getTypePopup(std::unique_ptr<QWidget> popup, QPoint position,
                                      const QString &text, std::optional<QColor> color);

/// Appends "Ok" and "Cancel" to the dialog's layout (which must exist); Escape clicks Cancel,
/// Return and Enter click Ok. Cancel rejects; Ok is left to the caller to connect.
std::pair<QPushButton *, QPushButton *> addOkCancelControls(QDialog *dialog);

/// Entries of the menu trigger without closing it (mouse release, Return, Enter).
void preventAutoClose(QMenu *menu);

/// Return in one of the dialog's fields finishes that field and presses no button. A dialog
/// presses its default button on a Return nothing took, and Qt makes the first push button
/// that can take the focus the default (a tab or a help button, say); the dialog's push
/// buttons then act on a click (or Space) only.
void pressNoButtonOnReturn(QWidget &dialog);

/// Puts `newWidget` where `oldWidget` is (layout, nested layouts, or splitter) and hands the old
/// one back; empty and nothing changed when the old widget has neither.
std::unique_ptr<QWidget> replaceWidget(QWidget *oldWidget, QWidget *newWidget);

/// RGBA of the 8-bit components / 255.
Eigen::Vector4d qcolorToVec4(const QColor &color);
QColor vec4ToQColor(const Eigen::Vector4d &rgba);

/// <application folder>/../share/doc/QuarvexLib/QuarvexVindra (not normalised).
QString getDocumentationDir();

/// Opens a link (a documentation page, a web address) with the desktop's program for it. When
/// it cannot, says why in an error box titled "Open Link" (a local file that is not there, or no
/// program to show it) and names the address so that the user can open it; false then.
bool openLink(const QUrl &url, QWidget *parent = nullptr);

/// Scrolls the nearest scroll area around `widget` so that the widget is in its view, once the
/// layouts waiting to run have placed it. Nothing outside a scroll area.
void scrollIntoView(QWidget *widget);

/// The one place that picks the parent of progress dialogs: the given widget.
QWidget *getProgressParent(QWidget *widget);

/// Makes a table inside a group box blend into it; logs an error for a widget outside a group box.
void adjustStyleOfTableWithinGroupBox(QWidget *table, bool keepGroupBoxStyle);
/// The group box part of adjustStyleOfTableWithinGroupBox. Cheapest while the box is empty: a
/// style sheet set later restyles every widget already in the box.
void styleGroupBoxForTable(QGroupBox *groupBox);

/// A pixmap of `size` filled with the colour made opaque.
QPixmap generateColorIcon(QSize size, QColor color);

/// Reads the thirteen style sheets of the resources (or of another folder) in their order,
/// substitutes their variables, stores the variables in g_uiStyleVariables and returns the sheet
/// to install; a sheet that cannot be opened is logged ("Could not open style sheet: <name>") and
/// left out, the others still applied in their order.
QString loadApplicationStyleSheet(const QString &folder = QStringLiteral(":/kx/style/"));
/// Installs the application's look on `app`: the style sheet above, and the palette roles a style
/// sheet cannot reach (links in rich text take the theme's blue rather than Qt's dark default).
void applyApplicationStyle(QApplication &app);
/// The thirteen style sheets' file names in the order they are applied.
const QStringList &applicationStyleSheetNames();

}  // namespace Quarvex::UI
