/*
 * Lets the user write one of the host's label maps to a file. The data box is filled with names
 * from the host's data model, choose() turns the shown name into the pointer m_selected, and
 * save() writes that set. Box text, m_chosenName and m_selected have to stay in step, so refills
 * and user choices both end in choose() when the name changes. m_selected does not own its set,
 * which is why the handler for removed data clears it. In init() the binding must exist before the
 * first refreshDataList(), which works through it.
 */
#include "plugin/ui/SaveLabelsController.h"

#include "common/ui/SettingBinding.h"
#include "common/ui/UiHelpers.h"
#include "io/QvfStorage.h"
#include "plugin/SaveLabelsAlgorithm.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quarvex {

SaveLabelsController::SaveLabelsController(SaveLabelsAlgorithm *algorithm)
    : AlgorithmController(algorithm)
    , m_algorithm(algorithm)
{
}

SaveLabelsController::~SaveLabelsController() = default;

void SaveLabelsController::init()
{
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("SaveLabelsPath"));
    m_browse = new QToolButton(this);
    m_browse->setObjectName(QStringLiteral("SaveLabelsBrowse"));
    m_browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_data = new QComboBox(this);
    m_data->setObjectName(QStringLiteral("SaveLabelsData"));
    m_save = new QPushButton(tr("Save"), this);
    m_save->setObjectName(QStringLiteral("SaveLabelsSave"));
    m_path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_data->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel(tr("Path:"), this));
    pathRow->addWidget(m_path);
    pathRow->addWidget(m_browse);
    layout->addLayout(pathRow);
    auto *dataRow = new QHBoxLayout;
    dataRow->addWidget(new QLabel(tr("Data:"), this));
    dataRow->addWidget(m_data);
    layout->addLayout(dataRow);
    layout->addWidget(m_save);

    // The box shows the chosen name; the user's choice selects the label map of that name.
    m_dataBinding = UI::bind(
        m_data,
        UI::Field<QString>{m_chosenNameChanged, [this] { return m_chosenName; },
                           [this](const QString &name) { choose(name); }},
        &QComboBox::currentTextChanged,
        [](QComboBox *box, const QString &name) { box->setCurrentIndex(box->findText(name)); },
        [](QComboBox *box) { return box->currentText(); });
    refreshDataList();
    m_path->setText(QString::fromStdString(m_algorithm->labelsPath()));
    if (SharedImageSet *image = m_algorithm->image())
        m_data->setCurrentText(QString::fromStdString(image->name()));
    // This comes last because selecting by name may have set the pointer to another set with the
    // same name. The algorithm's own image takes precedence.
    m_selected = m_algorithm->image();

    connect(m_path, &QLineEdit::textChanged, this, &SaveLabelsController::updateSaveButton);
    connect(m_browse, &QToolButton::clicked, this, &SaveLabelsController::browse);
    connect(m_save, &QPushButton::clicked, this, &SaveLabelsController::save);
    if (ApplicationController *host = applicationController()) {
        host->dataModel().signalDataAdded.connect(this, [this](Data *) { refreshDataList(); });
        // The pointer is only compared, not followed. The set is also passed on as leaving, so the
        // refill omits it even if the model still lists it at this moment.
        host->dataModel().signalDataRemoved.connect(this, [this](Data *data) {
            if (data == m_selected)
                m_selected = nullptr;
            refreshDataList(data);
        });
    }
    // The path was filled in before its signal was connected, so the button's first state has to
    // be worked out here.
    updateSaveButton();
}

void SaveLabelsController::refreshDataList(const Data *leaving)
{
    m_dataBinding->reshape([this, leaving] {
        m_data->clear();
        ApplicationController *host = applicationController();
        // The filter can be unset. The box then stays empty, as it does without a host.
        const auto &fits = m_algorithm->isCompatible();
        if (host && fits)
            for (SharedImageSet *set : host->dataModel().getAll().getImages())
                if (set != leaving && fits(*set))
                    m_data->addItem(QString::fromStdString(set->name()));
    });
    // The chosen entry is gone when the box shows another text: look the selection up again.
    if (m_data->currentText() != m_chosenName)
        choose(m_data->currentText());
}

// The lookup runs before the button update, which reads m_selected. For example, if "A" leaves the
// model and the box moves on to "B", this points m_selected at B and keeps Save enabled when a
// path is given.
void SaveLabelsController::choose(const QString &name)
{
    m_chosenName = name;
    selectByName(name);
    updateSaveButton();
}

void SaveLabelsController::selectByName(const QString &name)
{
    // Clearing first means that a missing host or an unknown name ends with no selection instead
    // of the old one. If several sets share the name, the first in the model is taken.
    m_selected = nullptr;
    ApplicationController *host = applicationController();
    if (!host)
        return;
    for (SharedImageSet *set : host->dataModel().getAll().getImages()) {
        if (QString::fromStdString(set->name()) == name) {
            m_selected = set;
            return;
        }
    }
}

void SaveLabelsController::updateSaveButton()
{
    m_save->setEnabled(!m_path->text().isEmpty() && m_selected);
}

void SaveLabelsController::browse()
{
    // This cuts off the last path part to get the dialog's start folder: "/data/a/labels.qvf"
    // gives "/data/a", and a bare file name gives an empty folder.
    const QString folder = m_path->text().section(QLatin1Char('/'), 0, -2);
    const QString file
        = QtHelpers::getSaveFilename(this, QStringLiteral("SaveLabelsPath"), tr("Save Labels"),
                                     tr("Quarvex Files (*.qvf)"), nullptr, folder);
    // A cancelled dialog returns an empty name, and the path typed before is kept.
    if (!file.isEmpty())
        m_path->setText(file);
}

bool SaveLabelsController::save()
{
    // Without a selection this returns without a message. Only a failed write is logged and shown.
    if (!m_selected)
        return false;
    if (IO::saveSharedImageSetToQvf(*m_selected, m_path->text(), true, nullptr))
        return true;
    QVX_LOG_ERROR("", "Could not save labels");
    UI::showError(tr("Save Labels"), tr("Could not save labels"), this);
    return false;
}

}  // namespace Quarvex
