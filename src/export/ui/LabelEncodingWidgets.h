#pragma once

#include "export/ExportOptions.h"
#include "project/Project.h"

#include <Quarvex/Core/Signal.h>

#include <QStackedWidget>
#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace Quarvex {

class TagFilterDropDown;

namespace Export {

using Encodings = ExportOptions::LabelEncodingOptions;

/// The output value of every label of one label-map layer.
class PixelwiseEncodingWidget : public QWidget
{
    Q_OBJECT
public:
    PixelwiseEncodingWidget(const Project::PixelwiseLayer &layer, QWidget *parent = nullptr);

    void setState(const Encodings::PixelwiseEncodingOptions &state);
    Encodings::PixelwiseEncodingOptions state() const;

Q_SIGNALS:
    void edited();

private:
    std::vector<QSpinBox *> m_values;
    /// What the boxes show: the last state set, with the user's edits.
    Encodings::PixelwiseEncodingOptions m_state;
    /// Emitted by setState(): the boxes show the state again.
    Signal<> m_stateShown;
};

/// How one annotation layer is encoded: the mode, a radius and sharpness for blobs, and the
/// output value of every annotation type (only the types the mode encodes can be edited).
class GeometricAnnotationsEncodingWidget : public QWidget
{
    Q_OBJECT
public:
    GeometricAnnotationsEncodingWidget(const Project::AnnotationLayer &layer,
                                       QWidget *parent = nullptr);

    void setState(const Encodings::GeometricAnnotationsEncodingOptions &state);
    Encodings::GeometricAnnotationsEncodingOptions state() const;

Q_SIGNALS:
    void edited();

private:
    Encodings::GeometricAnnotationsEncodingOptions::Mode currentMode() const;
    void showMode();
    /// Binds the controls to m_state, which starts as they show.
    void bindControls();

    QComboBox *m_mode;
    QDoubleSpinBox *m_radius;
    QCheckBox *m_sharp;
    QWidget *m_radiusRow;
    QWidget *m_sharpRow;
    std::vector<QLabel *> m_explanations;  // by mode number
    std::vector<QSpinBox *> m_values;
    std::vector<GeometricAnnotationKind> m_kinds;
    /// What the controls show: the last state set, with the user's edits.
    Encodings::GeometricAnnotationsEncodingOptions m_state;
    /// Emitted by setState(): the controls show the state again.
    Signal<> m_stateShown;
};

/// Ordered tag combinations, each giving its label value to the datasets it matches first,
/// with the number of exported datasets each takes.
class TagsEncodingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TagsEncodingWidget(const Project &project, QWidget *parent = nullptr);
    ~TagsEncodingWidget() override;

    /// Rows are rebuilt only when their number changes; values and filters are set in place.
    void setState(const Encodings::TagsEncodingOptions &state);
    Encodings::TagsEncodingOptions state() const;
    /// "(n matching)" per row.
    void setMatchCounts(const std::vector<int> &counts);
    int rowCount() const { return int(m_rows.size()); }

Q_SIGNALS:
    void edited();

private:
    struct Row
    {
        QSpinBox *value = nullptr;
        TagFilterDropDown *filter = nullptr;
        QLabel *matching = nullptr;
        /// What the row shows; shared with the bindings of its value box and filter.
        std::shared_ptr<Encodings::TagsEncodingOptions::Encoding> state;
    };
    void addRow(int value);
    void removeRow(size_t row);
    void rebuildGrid();

    const Project &m_project;
    QWidget *m_container;
    std::vector<Row> m_rows;
    /// Emitted by setState(): the rows show their state again.
    Signal<> m_stateShown;
};

/// Chooses what becomes the exported labels (a label-map layer, an annotation layer or the
/// tags) and shows that choice's page: the "Select the type of annotation to be encoded" row
/// with its menu over one page per choice.
class MasterLabelEncodingWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MasterLabelEncodingWidget(const Project &project, QWidget *parent = nullptr);

    /// One page per layer of the project (again after the layers changed), then the tags page.
    void resetWidgets();
    void setState(const Encodings &state);
    Encodings state() const;
    Encodings::ActiveExportType activeExportType() const;
    TagsEncodingWidget *tagsPage() const { return m_tags; }
    /// The choice menu as the type button opens it (built anew each time).
    void openTypeMenu();

Q_SIGNALS:
    /// A value, mode, filter or the shown page changed.
    void edited();

private:
    /// Shows page `page`; false when it was shown already or does not exist.
    bool showPage(int page);

    const Project &m_project;
    QWidget *m_selectorRow;
    QPushButton *m_typeButton;
    QStackedWidget *m_stack;
    std::vector<PixelwiseEncodingWidget *> m_pixelwise;
    std::vector<GeometricAnnotationsEncodingWidget *> m_annotations;
    TagsEncodingWidget *m_tags;
};

}  // namespace Export
}  // namespace Quarvex
