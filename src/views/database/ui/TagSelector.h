#pragma once

#include "dataset/TagType.h"
#include "dataset/TagValue.h"

#include <Quarvex/Core/Signal.h>

#include <QWidget>

#include <vector>

class QGridLayout;
class QLineEdit;

namespace Quarvex {

/// Edits one dataset's tag values: a row per tag with its colour and name and an editor by kind
/// (check box, choice box, number field), and a search field above when there are more than
/// five tags. Shows a bound value vector and reports user edits through changed(); writing the
/// value into the dataset is the owner's job. Scrolling over an editor never changes it.
class TagSelector : public QWidget
{
    Q_OBJECT
public:
    /// The tag list must outlive the widget.
    explicit TagSelector(const std::vector<TagType> &tagTypes, QWidget *parent = nullptr);
    ~TagSelector() override;

    /// Binds another value vector (one value per tag) or none; refreshes when it differs.
    void setTagValues(const std::vector<TagValue> *values);
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }
    /// Rebuilds every row (after the tags changed).
    void refreshAll();
    void refreshValues();
    void refreshVisibility();

    const std::vector<QWidget *> &editors() const { return m_editors; }

Q_SIGNALS:
    void changed(int tagIndex, Quarvex::TagType::Kind kind, Quarvex::TagValue value);

private:
    void report(int index, TagType::Kind kind, TagValue value);
    /// The bound value of tag `index`, or a zero value when none is bound.
    TagValue valueAt(std::size_t index) const;
    /// The width of the longest tag name (at most 100), so the editors line up.
    int nameWidth() const;
    void addRow(std::size_t index, int labelWidth);
    QWidget *makeEditor(std::size_t index);

    const std::vector<TagType> &m_tagTypes;
    const std::vector<TagValue> *m_values = nullptr;
    bool m_readOnly = false;
    /// Announces the bound values to the editors.
    Signal<> m_valuesShown;
    std::vector<QWidget *> m_editors;
    std::vector<QWidget *> m_labels;
    QGridLayout *m_layout;
    QLineEdit *m_search;
};

}  // namespace Quarvex
