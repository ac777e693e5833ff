#pragma once

#include "tools/framework/ui/ToolAction.h"
#include "tools/geometric/GeometricAnnotationsLogic.h"

#include <QObject>

#include <memory>

class QCheckBox;
class QGroupBox;
class QMenu;
class QPoint;
class QPushButton;
class QTreeView;
class QVBoxLayout;

namespace Quarvex {

class IntAdjusterWidget;

/// The "Geometric Annotations" tool's action: its page (the annotation list, the add buttons of
/// the three kinds and their display settings) over the tool's logic (GeometricAnnotationsLogic),
/// which places and edits the landmarks, boxes and line measurements of the shown frame. The
/// page shows the controls of the active type's kind only. While a drag or an add mode asks for
/// a cursor, the page holds an application override cursor; leaving the tool releases it.
class GeometricAnnotationsAction : public QObject, public ToolAction
{
public:
    GeometricAnnotationsAction();
    ~GeometricAnnotationsAction() override;

    QWidget *ui(QWidget *parent) override;

    GeometricAnnotationsLogic &geometricLogic() { return m_logic; }
    /// The tool's work.
    GeometricAnnotationsTool &tool() { return m_logic.tool(); }

    /// The context menu of the annotation list for the current selection: "Delete" and, for a
    /// selection of one kind, "Change Type" with the types of that kind. The caller owns it.
    std::unique_ptr<QMenu> contextMenu();

    QPushButton *addLine() const { return m_addLine; }
    QCheckBox *showLineNames() const { return m_showLineNames; }

private:
    /// The annotations, their clearing and the centring on the selected one.
    void buildListGroup(QVBoxLayout *layout);
    /// The controls of landmarks, bounding boxes and line measurements.
    void buildKindGroups(QVBoxLayout *layout);
    void bindSettings();
    void showActiveKind();
    void askToClear();
    void setCursor(std::optional<GeometricAnnotationsTool::Cursor> cursor);

    GeometricAnnotationsLogic m_logic;
    QWidget *m_page = nullptr;
    QTreeView *m_annotations = nullptr;
    QPushButton *m_clear = nullptr;
    QCheckBox *m_autoFocus = nullptr;
    QGroupBox *m_landmarksBox = nullptr;
    QGroupBox *m_boxesBox = nullptr;
    QGroupBox *m_linesBox = nullptr;
    QPushButton *m_addLandmark = nullptr;
    QPushButton *m_addAtIntersection = nullptr;
    QPushButton *m_addBox = nullptr;
    QPushButton *m_addLine = nullptr;
    IntAdjusterWidget *m_pointSize = nullptr;
    QCheckBox *m_showNames = nullptr;
    IntAdjusterWidget *m_lineSize = nullptr;
    QCheckBox *m_showLineNames = nullptr;
    QCheckBox *m_showLineLengths = nullptr;
    /// Whether this tool holds an application override cursor.
    bool m_overrideCursor = false;
};

}  // namespace Quarvex
