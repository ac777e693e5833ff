#pragma once

#include <Quarvex/Core/Signal.h>

#include <QWidget>

class QCheckBox;
class QLabel;

namespace Quarvex {

class ShadedLabel;

/// A selectable picture tile: the image, a bold check-box caption and a description. Clicking
/// the image toggles the check box; unchecked images are shaded. A read-only tile undoes every
/// change of its check box and reports none.
class CheckableImage : public QWidget
{
    Q_OBJECT

public:
    CheckableImage(const QString &imagePath, const QString &caption, QWidget *parent = nullptr);

    void setReadOnly(bool readOnly);
    void setDescription(const QString &text);
    void setChecked(bool checked);
    bool isChecked() const;

Q_SIGNALS:
    void stateChanged(bool checked);

private:
    /// Takes the box's new state unless the tile is read-only.
    void setCheckedFromBox(bool checked);

    bool m_readOnly = false;
    bool m_checked = false;
    Signal<> m_checkedChanged;
    ShadedLabel *m_image;
    QCheckBox *m_checkBox;
    QLabel *m_description;
};

}  // namespace Quarvex
