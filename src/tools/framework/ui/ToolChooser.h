#pragma once

#include <QComboBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>

class QIcon;
class QPainter;

namespace Quarvex {

class AnnotationPanelController;

/// Draws one tool tile: icon square, bold name and, when given, the description below it.
/// Texts too long for the tile end in an ellipsis; `reservedRight` pixels at the tile's right
/// edge stay clear of text (the list's key badges sit there).
void paintAction(QPainter *p, QRect r, const QIcon &icon, const QString &text,
                 const QString &description, bool highlighted, bool incompatible, double scale,
                 int reservedRight = 0);

/// The tall tool chooser: always shows the panel's current tool with its icon and name, a
/// chevron and, for tools with documentation, a "?" that opens their page.
class FatDropdown : public QComboBox
{
public:
    explicit FatDropdown(QWidget *parent = nullptr);

    double scale = 1.0;
    /// The mouse is over the chooser or its open list (set by the panel's event filter).
    bool hovered = false;
    bool helpHovered = false;
    /// Source of the current tool; set by the panel once its tools exist.
    const AnnotationPanelController *controller = nullptr;

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    /// The documentation path of the current tool, empty when there is none.
    QString currentDocPath() const;
    QRect helpRect() const;
};

/// Draws the rows of the chooser's open list as tiles with description and tool-key badge;
/// tools that cannot work on the loaded dataset are greyed and explain why in a tool tip.
class FatDropdownDelegate : public QStyledItemDelegate
{
public:
    FatDropdownDelegate(FatDropdown *chooser, const AnnotationPanelController *controller,
                        double scale);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    /// The least row width at which every offered tool's name and description show whole
    /// beside its key badge, with `font` the list's font.
    int listWidth(const QFont &font) const;

    double scale;

private:
    FatDropdown *m_chooser;
    const AnnotationPanelController *m_controller;
};

/// A page stack whose size follows the visible page only.
class LessSillyStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

}  // namespace Quarvex
