/*
 * Edits a 4x4 matrix in sixteen spin boxes and writes each change straight to an image set. A
 * user's edit of one box emits matrixChanged with all sixteen values, and the dialog hands that
 * matrix to the SharedImageSet. setMatrix() works the other way and stays silent, so code that
 * wants its change to reach the image set has to emit the signal itself, as the Reset button does.
 */
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/MatrixParameterDialog.h>

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Quarvex {

MatrixParameterWidget::MatrixParameterWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            auto *box = new QDoubleSpinBox(this);
            // Wide enough for world coordinates in millimetres and keeps the boxes narrow.
            box->setRange(-1.0e6, 1.0e6);
            box->setDecimals(4);
            box->setSingleStep(0.1);
            box->setMinimumWidth(90);
            box->setValue(row == column ? 1.0 : 0.0);
            // Connected after setValue(), because matrix() reads all sixteen boxes and some do not
            // exist yet during construction.
            connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
                    [this] { Q_EMIT matrixChanged(matrix()); });
            grid->addWidget(box, row, column);
            // Stored row by row: row 2, column 1 is entry 9.
            m_entries[row * 4 + column] = box;
        }
    }
}

Eigen::Matrix4d MatrixParameterWidget::matrix() const
{
    Eigen::Matrix4d result;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            result(row, column) = entry(row, column)->value();
    return result;
}

void MatrixParameterWidget::setMatrix(const Eigen::Matrix4d &matrix)
{
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Without the blocker each changed box would emit a half-old, half-new matrix. The box
            // rounds to 4 decimals and clamps to its range, so 0.12346 reads back as 0.1235.
            const QSignalBlocker blocker(entry(row, column));
            entry(row, column)->setValue(matrix(row, column));
        }
    }
}

MatrixParameterDialog::MatrixParameterDialog(SharedImageSet *imageSet, QWidget *parent,
                                             Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_imageSet(imageSet)
    , m_widget(new MatrixParameterWidget(this))
{
    setWindowTitle(tr("Transformation"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_widget);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Reset | QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    // A null image set leaves the identity in the boxes, and edits go nowhere.
    if (m_imageSet)
        m_widget->setMatrix(m_imageSet->matrix());
    connect(m_widget, &MatrixParameterWidget::matrixChanged, this,
            [this](const Eigen::Matrix4d &matrix) {
                if (m_imageSet)
                    m_imageSet->setMatrix(matrix);
            });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Reset), &QPushButton::clicked, this, [this] {
        m_widget->setMatrix(Eigen::Matrix4d::Identity());
        Q_EMIT m_widget->matrixChanged(Eigen::Matrix4d::Identity());
    });
}

}  // namespace Quarvex
