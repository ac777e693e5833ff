#pragma once

#include <QDialog>
#include <QWidget>

#include <Eigen/Core>

#include <array>

class QDoubleSpinBox;

namespace Quarvex {

class SharedImageSet;

/// Sixteen spin boxes that edit a 4x4 matrix, row by row.
class MatrixParameterWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MatrixParameterWidget(QWidget *parent = nullptr);

    Eigen::Matrix4d matrix() const;
    /// Shows the matrix without emitting matrixChanged.
    void setMatrix(const Eigen::Matrix4d &matrix);
    QDoubleSpinBox *entry(int row, int column) const { return m_entries[row * 4 + column]; }

Q_SIGNALS:
    /// After the user changed an entry.
    void matrixChanged(const Eigen::Matrix4d &matrix);

private:
    std::array<QDoubleSpinBox *, 16> m_entries{};
};

/// Edits the matrix of an image set (all frames), applying each change at once. The image set
/// must outlive the dialog.
class MatrixParameterDialog : public QDialog
{
public:
    MatrixParameterDialog(SharedImageSet *imageSet, QWidget *parent = nullptr,
                          Qt::WindowFlags flags = {});

    MatrixParameterWidget *matrixWidget() const { return m_widget; }

private:
    SharedImageSet *m_imageSet;
    MatrixParameterWidget *m_widget;
};

}  // namespace Quarvex
