#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Views/Adapters.h>

#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace Quarvex {

class Algorithm;
class DataSet;
class InteractiveObject;
class MatrixParameterDialog;
class SharedImageSet;

/// Option panel that aligns a related image (the moving image set, optionally with its label
/// map) with the open dataset's image (the fixed image): global rigid or affine registration,
/// manual alignment by dragging the moving image with the right button in the views (its label
/// map follows through the embedding tool's pose link), a transformation editor of
/// the moving image's matrix, and a deformable registration with its parameters. The parameter
/// values persist through the embedding tool's configuration. GUI thread only; registrations run
/// synchronously behind a progress window.
class ImageRegistrationWidget : public QWidget, public Configurable
{
public:
    ImageRegistrationWidget(QWidget *parent, DisplayWidgetMultiAdapter views, DataSet *fixed);
    ~ImageRegistrationWidget() override;

    void setFixed(DataSet *fixed) { m_fixed = fixed; }
    /// Either may be null. Closes the transformation editor and enables the registration
    /// controls only for a pair they can work on.
    void setMoving(SharedImageSet *moving, SharedImageSet *movingLabelMap);
    /// Runs the platform's initial alignment before a global registration.
    void setRunRegistrationInit(bool run) { m_runInit = run; }
    void setDeformationBoxVisible(bool visible);
    /// Offers or withdraws "Affine" among the global models.
    void setAffineRegistrationEnabled(bool enabled);
    /// Enables or disables both groups.
    void updateButtonState(bool enabled);
    /// Parent of the progress window and of the transformation editor.
    QPushButton *progressButton() const { return m_runDeformation; }

    void toggleMove(bool checked);
    void updateMoveImages();
    void runLinear();
    void runDeformation();
    void resetDeformation();
    void showMatrixEditor();

    void configure(const Properties *p) override;
    void configuration(Properties *p) const override;

private:
    void addGlobalBox(QVBoxLayout *layout);
    void addDeformationBox(QVBoxLayout *layout);
    /// Shows why a registration run (deformable or linear) failed; nothing after a success.
    void reportFailure(const Algorithm &registration, bool deformable);
    void removeMoveObjects();

    DataSet *m_fixed = nullptr;
    SharedImageSet *m_moving = nullptr;
    SharedImageSet *m_movingLabelMap = nullptr;
    DisplayWidgetMultiAdapter m_views;
    std::unique_ptr<MatrixParameterDialog> m_editor;
    bool m_runInit = false;
    /// The drag handlers installed in the views while manual alignment is on.
    std::vector<std::pair<InteractiveViewAdapter, std::unique_ptr<InteractiveObject>>>
        m_moveObjects;

    QGroupBox *m_globalBox = nullptr;
    QComboBox *m_models = nullptr;
    QPushButton *m_runGlobal = nullptr;
    QPushButton *m_move = nullptr;
    QPushButton *m_matrix = nullptr;
    QGroupBox *m_deformationBox = nullptr;
    QSpinBox *m_minLevel = nullptr;
    QSpinBox *m_levels = nullptr;
    QSpinBox *m_iterations = nullptr;
    QSpinBox *m_smoothing = nullptr;
    QPushButton *m_runDeformation = nullptr;
    QPushButton *m_resetDeformation = nullptr;
};

}  // namespace Quarvex
