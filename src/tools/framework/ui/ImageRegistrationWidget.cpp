/*
 * Aligns a moving image set with a fixed one, by hand or by running a registration, and redraws
 * the views along the way. Dragging uses one manipulator per view, installed while the alignment
 * button is checked. The run buttons obtain an algorithm from RegistrationModule, configure it
 * from the controls and compute it on the GUI thread behind a progress window. These paths work on
 * the image given to setMoving(), which also drops the editor and rebuilds the manipulators made
 * for the previous image. Deformations are copied to the label map here, while a drag changes the
 * matrices of the image only.
 */
#include "tools/framework/ui/ImageRegistrationWidget.h"

#include "common/ImageRegistrationRules.h"
#include "common/ui/UiHelpers.h"
#include "dataset/DataSet.h"
#include "tools/framework/RegistrationModule.h"

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Qt/MatrixParameterDialog.h>
#include <Quarvex/Qt/ProgressDialog.h>
#include <Quarvex/Reg/ImageRegistration.h>
#include <Quarvex/Views/Manipulator.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <Eigen/Geometry>

namespace Quarvex {

namespace {

// Gives caption(), which is not a member, the widget's translation context. Inside the widget's
// own methods the name tr finds the class's function first.
QString tr(const char *text)
{
    return QCoreApplication::translate("ImageRegistrationWidget", text);
}

/// The progress window of a registration run: every progress update redraws the views, and
/// during a deformable run the label map takes the image's current deformation.
class UpdatingProgressDialog : public ProgressDialog
{
public:
    // Deformations are passed on only when both source and target are given. runLinear() gives
    // neither, and runDeformation() may give a null label map, so in both cases the dialog just
    // redraws.
    UpdatingProgressDialog(QWidget *parent, DisplayWidgetMultiAdapter views,
                           SharedImageSet *source = nullptr, SharedImageSet *target = nullptr)
        : ProgressDialog(parent, Qt::FramelessWindowHint)
        , m_views(std::move(views))
        , m_source(source)
        , m_target(target)
    {
        // The registration moves the images the views show, so it runs on the GUI thread; the
        // views are drawn again during the run.
        showWhileGuiThreadWorks();
    }

protected:
    void onTaskUpdated(Task *task) override
    {
        m_views.update();
        if (m_source && m_target) {
            // Each image of the label map set receives the one deformation read from the source.
            for (int i = 0; i < m_target->size(); ++i)
                m_target->setDeformation(m_source->deformation(), i);
        }
        ProgressDialog::onTaskUpdated(task);
    }

private:
    DisplayWidgetMultiAdapter m_views;
    SharedImageSet *m_source;
    SharedImageSet *m_target;
};

/// Drags the moving image (and its label map) in world space while the right button is held;
/// the views show each step of the drag.
class MoveImagesManipulator final : public Manipulator
{
public:
    MoveImagesManipulator(std::vector<SharedImageSet *> images, DisplayWidgetMultiAdapter views)
        : m_images(std::move(images))
        , m_views(views)
    {
    }

    bool press(const Eigen::Vector3d &world, int button, int, const GlView &) override
    {
        // Here button is a single value and is compared directly, while move() gets a mask of the
        // held buttons and tests a bit.
        if (button != GUI::InputEvent::Right)
            return false;
        m_last = world;
        m_dragging = true;
        return true;
    }

    bool move(const Eigen::Vector3d &world, int buttons, int, const GlView &) override
    {
        // The flag turns down moves whose press this manipulator did not take, and the mask those
        // made without the right button held.
        if (!m_dragging || !(buttons & GUI::InputEvent::Right))
            return false;
        // The matrices map world to image: moving the image by d composes a shift by -d.
        Eigen::Affine3d shift = Eigen::Affine3d::Identity();
        // The shift covers only the step since the last event and is multiplied on the right, so
        // it acts on world points before the old matrix does. Dragging from x = 10 to x = 12 gives
        // a shift of -2: the world point at 12 now maps to where the one at 10 did, and the image
        // appears 2 further along.
        shift.translate(-(world - m_last));
        for (SharedImageSet *image : m_images)
            for (int i = 0; i < image->size(); ++i)
                image->setMatrix(image->matrix(i) * shift.matrix(), i);
        // Without this each event would apply the whole distance from the press again, on top of
        // the steps already taken.
        m_last = world;
        m_views.update();
        return true;
    }

    bool release(const Eigen::Vector3d &, int button, int, const GlView &) override
    {
        if (button != GUI::InputEvent::Right || !m_dragging)
            return false;
        m_dragging = false;
        return true;
    }

private:
    std::vector<SharedImageSet *> m_images;
    DisplayWidgetMultiAdapter m_views;
    Eigen::Vector3d m_last = Eigen::Vector3d::Zero();
    bool m_dragging = false;
};

QLabel *caption(const char *text, QWidget *parent)
{
    auto *label = new QLabel(tr(text), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

/// A registration of `moving` onto `fixed`; nothing, after a box naming why, when the
/// registration library cannot make one.
std::unique_ptr<Algorithm> registrationOrBox(QWidget *parent, SharedImageSet *fixed,
                                             SharedImageSet *moving, int model)
{
    auto registration = RegistrationModule::imageRegistration(fixed, moving, model, true);
    if (registration)
        return std::move(*registration);
    // The user has been told once this returns, so callers take the null result as a reason to
    // stop without a further message.
    UI::showError(ImageRegistrationWidget::tr("Image Registration"),
                  QString::fromStdString(registration.error().message), parent);
    return nullptr;
}

}  // namespace

ImageRegistrationWidget::ImageRegistrationWidget(QWidget *parent, DisplayWidgetMultiAdapter views,
                                                 DataSet *fixed)
    : QWidget(parent)
    , m_fixed(fixed)
    , m_views(std::move(views))
{
    setObjectName(QStringLiteral("ImageRegistrationWidget"));
    setWindowTitle(tr("Form"));
    resize(414, 262);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(0, 0, 0, 0);

    // Both builders have to run before the lines below, which fill and connect the controls they
    // create.
    addGlobalBox(layout);
    addDeformationBox(layout);
    // The order matters: runLinear() takes index 1 for Affine, and the configuration stores the
    // index, not the text.
    m_models->addItem(QStringLiteral("Rigid"));
    m_models->addItem(QStringLiteral("Affine"));
    m_models->setCurrentIndex(0);
    connect(m_move, &QPushButton::toggled, this, [this](bool on) { toggleMove(on); });
    connect(m_matrix, &QPushButton::clicked, this, [this] { showMatrixEditor(); });
    connect(m_runGlobal, &QPushButton::clicked, this, [this] { runLinear(); });
    connect(m_runDeformation, &QPushButton::clicked, this, [this] { runDeformation(); });
    connect(m_resetDeformation, &QPushButton::clicked, this, [this] { resetDeformation(); });
}

void ImageRegistrationWidget::addGlobalBox(QVBoxLayout *layout)
{
    m_globalBox = new QGroupBox(tr("Global Registration"), this);
    m_globalBox->setObjectName(QStringLiteral("GroupBoxGlobal"));
    auto *grid = new QGridLayout(m_globalBox);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    m_models = new QComboBox(m_globalBox);
    m_models->setObjectName(QStringLiteral("GlobalRegModels"));
    m_runGlobal = new QPushButton(tr("Run Global Registration"), m_globalBox);
    m_runGlobal->setObjectName(QStringLiteral("ButtonRunGlobal"));
    m_move = new QPushButton(tr("Manual Alignment"), m_globalBox);
    m_move->setObjectName(QStringLiteral("ButtonMove"));
    // The checked state of this button is the only record of whether manual alignment is on;
    // updateMoveImages() reads it from here.
    m_move->setCheckable(true);
    m_matrix = new QPushButton(tr("Show Transformation Editor"), m_globalBox);
    m_matrix->setObjectName(QStringLiteral("ButtonMatrixDialog"));
    grid->addWidget(m_move, 0, 0);
    grid->addWidget(m_matrix, 0, 1);
    grid->addWidget(m_runGlobal, 3, 0);
    grid->addWidget(m_models, 3, 1);
    layout->addWidget(m_globalBox);
}

void ImageRegistrationWidget::addDeformationBox(QVBoxLayout *layout)
{
    m_deformationBox = new QGroupBox(tr("Template Deformation"), this);
    m_deformationBox->setObjectName(QStringLiteral("GroupBoxDeformation"));
    auto *deformLayout = new QVBoxLayout(m_deformationBox);
    deformLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *values = new QWidget(m_deformationBox);
    values->setObjectName(QStringLiteral("widgetLabelValues"));
    auto *valueGrid = new QGridLayout(values);
    valueGrid->setObjectName(QStringLiteral("gridLayout_3"));
    m_minLevel = new QSpinBox(values);
    m_minLevel->setObjectName(QStringLiteral("spinBoxMinLevel"));
    m_minLevel->setMinimum(1);
    m_levels = new QSpinBox(values);
    m_levels->setObjectName(QStringLiteral("spinBoxLevels"));
    m_levels->setMinimum(2);
    m_levels->setValue(6);
    m_iterations = new QSpinBox(values);
    m_iterations->setObjectName(QStringLiteral("spinBoxIterations"));
    // Raised before the value is set, because the default maximum of 99 would clamp the 100 below.
    m_iterations->setMaximum(9999);
    m_iterations->setValue(100);
    m_smoothing = new QSpinBox(values);
    m_smoothing->setObjectName(QStringLiteral("spinBoxSmoothing"));
    m_smoothing->setMinimum(1);
    m_smoothing->setValue(5);
    valueGrid->addWidget(caption("Min Pyramid Level", values), 0, 0);
    valueGrid->addWidget(m_minLevel, 0, 1);
    valueGrid->addWidget(caption("Total Pyramid Levels", values), 0, 2);
    valueGrid->addWidget(m_levels, 0, 3);
    valueGrid->addWidget(caption("Iterations / Level", values), 2, 0);
    valueGrid->addWidget(m_iterations, 2, 1);
    valueGrid->addWidget(caption("Smoothing Kernel", values), 2, 2);
    valueGrid->addWidget(m_smoothing, 2, 3);
    m_runDeformation = new QPushButton(tr("Run Deformable Registration"), m_deformationBox);
    m_runDeformation->setObjectName(QStringLiteral("ButtonRunDeformation"));
    m_resetDeformation = new QPushButton(tr("Reset Deformation"), m_deformationBox);
    m_resetDeformation->setObjectName(QStringLiteral("ButtonResetDeformation"));
    deformLayout->addWidget(values);
    deformLayout->addWidget(m_runDeformation);
    deformLayout->addWidget(m_resetDeformation);
    layout->addWidget(m_deformationBox);
}

ImageRegistrationWidget::~ImageRegistrationWidget()
{
    // The manipulator objects belong to this widget but are installed in the views, so they have
    // to be uninstalled before they are destroyed.
    removeMoveObjects();
}

void ImageRegistrationWidget::setMoving(SharedImageSet *moving, SharedImageSet *movingLabelMap)
{
    m_moving = moving;
    m_movingLabelMap = movingLabelMap;
    // The editor was created for the previous image. Dropping it makes showMatrixEditor() create
    // one for the new image at the next request.
    m_editor.reset();
    // Needs m_moving already replaced, since the new manipulators take their image from it. With a
    // null image the old ones are removed and none are installed.
    updateMoveImages();
    const bool usable = m_fixed && Utils::registrationControlsEnabled(m_fixed->image(), m_moving);
    // The reset button is not in this list; resetDeformation() itself returns when an image is
    // missing.
    for (QWidget *control : std::initializer_list<QWidget *>{m_runDeformation, m_matrix, m_models,
                                                             m_runGlobal, m_move})
        control->setEnabled(usable);
}

void ImageRegistrationWidget::setDeformationBoxVisible(bool visible)
{
    m_deformationBox->setVisible(visible);
}

void ImageRegistrationWidget::setAffineRegistrationEnabled(bool enabled)
{
    // Looking the entry up first makes repeated calls harmless: it is neither added twice nor
    // removed when absent. Adding puts it at the end, after Rigid, so it gets back index 1, which
    // runLinear() expects.
    const int index = m_models->findText(QStringLiteral("Affine"), Qt::MatchExactly);
    if (!enabled && index >= 0)
        m_models->removeItem(index);
    else if (enabled && index < 0)
        m_models->addItem(QStringLiteral("Affine"));
}

// Works on whole boxes, while setMoving() works on single controls. In Qt a control that was
// disabled itself stays disabled when its box is enabled again, so this does not undo what
// setMoving() decided.
void ImageRegistrationWidget::updateButtonState(bool enabled)
{
    m_globalBox->setEnabled(enabled);
    m_deformationBox->setEnabled(enabled);
}

void ImageRegistrationWidget::toggleMove(bool checked)
{
    m_move->setText(checked ? QCoreApplication::translate("QObject", "Hold right click and move")
                            : QCoreApplication::translate("QObject", "Manual Alignment"));
    updateMoveImages();
}

void ImageRegistrationWidget::removeMoveObjects()
{
    // A view may be gone by now, in which case there is nothing to uninstall from. Clearing the
    // list afterwards destroys the objects, so it must not come before this loop.
    for (auto &[view, object] : m_moveObjects)
        if (view.view())
            object->uninstall(*view.view());
    m_moveObjects.clear();
}

void ImageRegistrationWidget::updateMoveImages()
{
    // Starting from nothing lets this be called after any change of image or button state without
    // installing a second manipulator in a view.
    removeMoveObjects();
    if (!m_move->isChecked() || !m_moving)
        return;
    // Only the image is dragged: its label map follows through the pose link of the tool that
    // shows both, which registration and the transformation editor move as well.
    const std::vector<SharedImageSet *> images{m_moving};
    for (const InteractiveViewAdapter &view : m_views.views()) {
        if (!view.view())
            continue;
        // Each view gets its own manipulator and so its own drag position and flag, but every one
        // redraws all the views, as the image moves in each of them.
        auto object = std::make_unique<InteractiveObject>(
            nullptr, new MoveImagesManipulator(images, m_views), true);
        object->install(*view.view());
        m_moveObjects.emplace_back(view, std::move(object));
    }
}

void ImageRegistrationWidget::runLinear()
{
    if (!m_fixed || !m_moving)
        return;
    // Made before the progress window, so that a failure shows its message box without a progress
    // window having opened.
    const std::unique_ptr<Algorithm> registration
        = registrationOrBox(this, m_fixed->image(), m_moving, ImageRegistration::Linear);
    if (!registration)
        return;
    UpdatingProgressDialog progress(progressButton(), m_views);
    if (m_runInit) {
        // A first guess by the intensity centroids brings far-apart images into the
        // registration's reach; an image without contrast keeps its place. (The library is
        // open: the registration above came from it.)
        if (auto init = RegistrationModule::registrationInit(m_fixed->image(), m_moving))
            (*init)->compute();
    }
    // Only Affine has index 1; with Rigid at index 0 the argument is false.
    const Properties settings = Utils::linearRegistrationSettings(m_models->currentIndex() == 1);
    registration->configure(&settings);
    registration->setProgress(&progress);
    registration->compute();
    m_views.update();
    reportFailure(*registration, false);
}

void ImageRegistrationWidget::runDeformation()
{
    if (!m_fixed || !m_moving)
        return;
    const std::unique_ptr<Algorithm> registration
        = registrationOrBox(this, m_fixed->image(), m_moving, ImageRegistration::Deformable);
    if (!registration)
        return;
    // Passing the image and its label map makes the progress window copy the deformation at each
    // update. Without a label map that copying is skipped.
    UpdatingProgressDialog progress(progressButton(), m_views, m_moving, m_movingLabelMap);
    // All four arguments come from integer boxes, so a swapped pair would still compile. The order
    // is total levels, minimum level, smoothing, iterations; the initial values are 6, 1, 5 and
    // 100.
    const Properties settings = Utils::deformableRegistrationSettings(
        m_levels->value(), m_minLevel->value(), m_smoothing->value(), m_iterations->value());
    registration->configure(&settings);
    registration->setProgress(&progress);
    registration->compute();
    // The field the image ends with may come after the last progress update: the label map
    // takes it too, so that the labels never stay behind their image.
    if (m_movingLabelMap)
        for (int i = 0; i < m_movingLabelMap->size(); ++i)
            m_movingLabelMap->setDeformation(m_moving->deformation(), i);
    m_views.update();
    reportFailure(*registration, true);
}

void ImageRegistrationWidget::reportFailure(const Algorithm &registration, bool deformable)
{
    // A run that found nothing must not look like one that left the image where it was.
    if (registration.status() == Algorithm::Success)
        return;
    // The flag chooses the wording only; any status other than Success gets this far.
    const QString message
        = deformable
              ? tr("The deformable registration did not succeed; the images were left as they "
                   "were.")
              : tr("The registration did not succeed; the images were left as they were.");
    UI::showError(tr("Image Registration"), message, this);
}

void ImageRegistrationWidget::resetDeformation()
{
    if (!m_fixed || !m_moving)
        return;
    // Image and label map are cleared together so that they stay aligned. The matrices are not
    // touched, so a global or manual alignment outlasts the reset.
    for (SharedImageSet *image : {m_moving, m_movingLabelMap}) {
        if (!image)
            continue;
        for (int i = 0; i < image->size(); ++i)
            image->setDeformation(nullptr, i);
    }
    m_views.update();
}

void ImageRegistrationWidget::showMatrixEditor()
{
    if (!m_fixed || !m_moving)
        return;
    // Created at the first request and then kept, so closing and reopening shows the same dialog
    // until setMoving() drops it.
    if (!m_editor) {
        m_editor = std::make_unique<MatrixParameterDialog>(m_moving, progressButton(), Qt::Tool);
        m_editor->setObjectName(QStringLiteral("MatrixEditor"));
        // Not modal, so the views can still be used while the dialog is open; the connection below
        // redraws them after each matrix change.
        m_editor->setModal(false);
        connect(m_editor->matrixWidget(), &MatrixParameterWidget::matrixChanged, this,
                [this](const Eigen::Matrix4d &) { m_views.update(); });
    }
    m_editor->show();
    m_editor->activateWindow();
}

void ImageRegistrationWidget::configure(const Properties *p)
{
    if (!p)
        return;
    // Each key is read on its own, and one that param() does not find leaves its control as it is.
    // The spin boxes clamp what they get: a defNumLevels of 1 becomes 2, and a defMaxIterations of
    // 20000 becomes 9999.
    int value = 0;
    if (p->param("globalModel", value))
        m_models->setCurrentIndex(value);
    if (p->param("defNumLevels", value))
        m_levels->setValue(value);
    if (p->param("defMinLevel", value))
        m_minLevel->setValue(value);
    if (p->param("defHalfKernelSize", value))
        m_smoothing->setValue(value);
    if (p->param("defMaxIterations", value))
        m_iterations->setValue(value);
}

void ImageRegistrationWidget::configuration(Properties *p) const
{
    if (!p)
        return;
    // The keys must match those read in configure(), or a stored value is not restored. The state
    // of the manual alignment button is not among them.
    p->setParam("globalModel", int32_t(m_models->currentIndex()));
    p->setParam("defNumLevels", int32_t(m_levels->value()));
    p->setParam("defMinLevel", int32_t(m_minLevel->value()));
    p->setParam("defHalfKernelSize", int32_t(m_smoothing->value()));
    p->setParam("defMaxIterations", int32_t(m_iterations->value()));
}

}  // namespace Quarvex
