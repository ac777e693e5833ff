/*
 * Builds the panels through which a user sets up and runs an algorithm in the host's dock, and the
 * frame around them. An edited field travels as text through a Properties object into its
 * parameter, and a refresh takes the same way back. Running computes the algorithm within the
 * click handler, shows the outcome and, on success only, moves the outputs into the host's data
 * model and records the step. The generic panel creates its fields, button and status label in
 * init, so it must be called after construction; the loader and writer panel has its widgets from
 * the start and uses init to fill in the location.
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/HostShell/Controllers.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quarvex {

namespace {

// The parameter writes itself into a temporary Properties under its key. A non-empty list comes
// back joined with spaces; otherwise the value is read as one string, with empty text as the
// fallback.
QString fieldText(const ParameterBase &parameter)
{
    Properties p;
    parameter.writeTo(p);
    std::vector<std::string> items;
    if (p.param(parameter.key(), items) && !items.empty())
        return QString::fromStdString(String::join(items, " "));
    return QString::fromStdString(p.param<std::string>(parameter.key(), std::string()));
}

// Reads a field's text into the parameter; false (the parameter unchanged) when it does not
// convert.
bool applyText(ParameterBase &parameter, const QString &text)
{
    Properties p;
    // Only a type tag that begins with "list:" is split. Empty parts are dropped, so "1  2 " gives
    // the two items "1" and "2".
    if (parameter.typeTag().rfind("list:", 0) == 0)
        p.setParam(parameter.key(), String::split(text.toStdString(), " ", String::SkipEmptyParts));
    else
        p.setParam(parameter.key(), text.toStdString());
    return parameter.readFrom(p);
}

/// The outcome beside the compute button, with the algorithm's reason when it gave one.
QString statusText(const Algorithm &algorithm)
{
    QString text;
    switch (algorithm.status()) {
    case Algorithm::Success:
        text = QObject::tr("Done");
        break;
    case Algorithm::IncompleteInput:
        text = QObject::tr("Missing parameters");
        break;
    default:
        text = QObject::tr("Failed");
        break;
    }
    // Gives for instance "Failed: reason". After a success the algorithm's own text is left out.
    if (algorithm.status() != Algorithm::Success && !algorithm.statusText().empty())
        text += QStringLiteral(": ") + QString::fromStdString(algorithm.statusText());
    return text;
}

}  // namespace

void handOutputsToHost(Algorithm &algorithm, ApplicationController *host, const DataList &inputs)
{
    // The outputs are taken before the host is checked, so this function owns them either way and
    // the early return deletes them with the list.
    OwningDataList output = algorithm.takeOutput();
    if (!host)
        return;
    std::vector<std::string> inputNames, outputNames;
    for (Data *data : inputs)
        inputNames.push_back(data->name());
    while (!output.empty()) {
        std::unique_ptr<Data> data = output.extractItem(0);
        // The name has to be read before the move, which leaves the pointer empty. Taking item 0
        // each time keeps the outputs in order and shortens the list until the loop ends.
        outputNames.push_back(data->name());
        host->dataModel().add(std::move(data));
    }
    host->algorithmHistory().addStep(algorithm, inputNames, outputNames, true);
}

DefaultControllerDecorator::DefaultControllerDecorator(const QString &title, QWidget *content,
                                                       QWidget *parent)
    : QFrame(parent)
    , m_content(content)
{
    setObjectName(QStringLiteral("ControllerFrame"));
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *bar = new QHBoxLayout;
    // The label shows rich text, so the title is escaped; a title such as "a<b" would otherwise be
    // read as markup.
    auto *titleLabel = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    titleLabel->setObjectName(QStringLiteral("ControllerTitle"));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("ControllerClose"));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(tr("Close"));
    close->setAutoRaise(true);
    bar->addWidget(titleLabel, 1);
    bar->addWidget(close);
    layout->addLayout(bar);
    // The layout makes this frame the parent of the content, which is then deleted with it. A null
    // content leaves just the title bar.
    if (content)
        layout->addWidget(content, 1);
    // The button only passes the request on; the frame neither hides nor deletes itself, so the
    // receiver of the signal must do so.
    connect(close, &QToolButton::clicked, this, &DefaultControllerDecorator::closeRequested);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Option 2 lets the frame grow whatever the flag says: setOption(2) followed by
// setResizable(false) still expands. The flag is stored all the same and counts again once the
// option changes.
void DefaultControllerDecorator::setResizable(bool resizable)
{
    m_resizable = resizable;
    setSizePolicy(QSizePolicy::Preferred,
                  resizable || m_option == 2 ? QSizePolicy::Expanding : QSizePolicy::Maximum);
}

// Applies the stored flag again, so the size policy comes out the same in whichever order the two
// setters are called.
void DefaultControllerDecorator::setOption(int option)
{
    m_option = option;
    setResizable(m_resizable);
}

// Makes only the layout and the title. The button and the status label stay null until init, which
// is why setComputeText and onCompute test them.
DefaultAlgorithmController::DefaultAlgorithmController(Algorithm *algorithm, const QString &title,
                                                       bool showTitle, bool autoCompute,
                                                       QWidget *parent)
    : QWidget(parent)
    , AlgorithmController(algorithm)
    , m_autoCompute(autoCompute)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    if (showTitle && !title.isEmpty())
        m_layout->addWidget(new QLabel(title, this));
}

void DefaultAlgorithmController::init()
{
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The form must be the last item of the layout while the fields are added, since addField
    // looks for it there; the button row therefore follows after the loop.
    m_layout->addLayout(form);
    if (Algorithm *alg = algorithm())
        for (ParameterBase *parameter : alg->parameters())
            addField(*parameter);
    m_compute = new QPushButton(tr("Compute"), this);
    m_compute->setObjectName(QStringLiteral("Compute"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("Status"));
    m_status->setWordWrap(true);  // a failure's reason may be a sentence
    auto *row = new QHBoxLayout;
    row->addWidget(m_status, 1);
    row->addWidget(m_compute);
    m_layout->addLayout(row);
    connect(m_compute, &QPushButton::clicked, this, &DefaultAlgorithmController::onCompute);
}

// The slots and refreshers made here keep a reference to the parameter, so it must live as long as
// they can be called.
void DefaultAlgorithmController::addField(ParameterBase &parameter)
{
    auto *form = static_cast<QFormLayout *>(m_layout->itemAt(m_layout->count() - 1)->layout());
    const QString label
        = QString::fromStdString(parameter.label().empty() ? parameter.key() : parameter.label());
    const auto changed = [this] {
        if (m_autoCompute)
            onCompute();
    };
    if (parameter.typeTag() == "bool") {
        auto *box = new QCheckBox(this);
        box->setObjectName(QString::fromStdString(parameter.key()));
        m_refreshers.push_back(
            [box, &parameter] { QtHelpers::setSilent(box, fieldText(parameter) == "1"); });
        connect(box, &QCheckBox::toggled, this, [&parameter, changed](bool on) {
            // The parameter is written before changed runs, so an automatic computation sees the
            // new value.
            applyText(parameter, on ? QStringLiteral("1") : QStringLiteral("0"));
            changed();
        });
        form->addRow(label, box);
    } else {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromStdString(parameter.key()));
        // QLineEdit::setText does not emit editingFinished, so a refresh neither writes the
        // parameter back nor starts a computation.
        m_refreshers.push_back([edit, &parameter] { edit->setText(fieldText(parameter)); });
        // This signal comes on Return or when the field loses focus, so half-typed text is not
        // applied at each key. Text that does not convert is replaced by the value the parameter
        // still holds.
        connect(edit, &QLineEdit::editingFinished, this, [edit, &parameter, changed] {
            if (!applyText(parameter, edit->text()))
                edit->setText(fieldText(parameter));
            changed();
        });
        if (parameter.setting() != 10) {
            form->addRow(label, edit);
        } else {
            // A path: the attribute "type" says which chooser the button opens.
            auto *row = new QWidget(this);
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto *browse = new QToolButton(row);
            browse->setText(QStringLiteral("..."));
            rowLayout->addWidget(edit, 1);
            rowLayout->addWidget(browse);
            connect(browse, &QToolButton::clicked, this, [this, edit, &parameter, label] {
                const std::string kind = parameter.attribute("type");
                const QString id = QStringLiteral("HostParameter.") + label;
                QString chosen;
                if (kind == "OpenDirectory")
                    chosen = QtHelpers::getExistingDirectory(this, id, label, edit->text());
                else if (kind == "SaveFile")
                    chosen = QtHelpers::getSaveFilename(this, id, label, QString(), nullptr,
                                                        edit->text());
                else
                    chosen = QtHelpers::getOpenFilename(this, id, label, QString(), nullptr,
                                                        edit->text());
                // An empty result means that nothing was chosen; the field and the parameter stay
                // as they are.
                if (chosen.isEmpty())
                    return;
                edit->setText(chosen);
                // Setting the text from code does not emit this signal, so it is sent by hand to
                // take the chosen path through the same steps as a typed one.
                Q_EMIT edit->editingFinished();
            });
            form->addRow(label, row);
        }
    }
    // Each branch above has added exactly one refresher, so the last one belongs to this field and
    // fills in its first value.
    m_refreshers.back()();
}

// Shows what the parameters hold now; text typed but not yet applied is overwritten.
void DefaultAlgorithmController::refreshFields()
{
    for (const auto &refresh : m_refreshers)
        refresh();
}

// Has no effect before init, when there is no button yet.
void DefaultAlgorithmController::setComputeText(const QString &text)
{
    if (m_compute)
        m_compute->setText(text);
}

void DefaultAlgorithmController::onCompute()
{
    Algorithm *alg = algorithm();
    if (!alg)
        return;
    alg->compute();
    if (m_status)
        m_status->setText(statusText(*alg));
    // Outputs of a run that did not succeed stay with the algorithm. The empty list means that the
    // step is recorded without input names.
    if (alg->status() == Algorithm::Success)
        handOutputsToHost(*alg, applicationController(), {});
}

IoController::IoController(Algorithm *algorithm, bool showTitle, bool runAtOnce, QWidget *parent)
    : QWidget(parent)
    , AlgorithmController(algorithm)
    , m_runAtOnce(runAtOnce)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showTitle && algorithm)
        layout->addWidget(new QLabel(QString::fromStdString(algorithm->factoryInfo().name), this));
    auto *row = new QHBoxLayout;
    m_location = new QLineEdit(this);
    m_location->setObjectName(QStringLiteral("Location"));
    m_location->setPlaceholderText(tr("Location"));
    auto *browse = new QToolButton(this);
    browse->setText(QStringLiteral("..."));
    m_run = new QPushButton(tr("Run"), this);
    m_run->setObjectName(QStringLiteral("Run"));
    row->addWidget(m_location, 1);
    row->addWidget(browse);
    row->addWidget(m_run);
    layout->addLayout(row);
    m_status = new QLabel(this);
    layout->addWidget(m_status);
    connect(m_run, &QPushButton::clicked, this, &IoController::run);
    connect(browse, &QToolButton::clicked, this, [this] {
        // The constructor's parameter hides the method of the same name, hence this->; the
        // algorithm is looked up at the click. One that is not an IoAlgorithm gives null and gets
        // the file chooser.
        auto *io = dynamic_cast<IoAlgorithm *>(this->algorithm());
        const bool folder = io && (io->supportedLocations() & IoAlgorithm::Folder);
        const QString chosen
            = folder ? QtHelpers::getExistingDirectory(this, QStringLiteral("HostIo"),
                                                       tr("Location"), m_location->text())
                     : QtHelpers::getOpenFilename(this, QStringLiteral("HostIo"), tr("Location"),
                                                  QString(), nullptr, m_location->text());
        // A chosen path only fills the field; it reaches the algorithm with the next run.
        if (!chosen.isEmpty())
            m_location->setText(chosen);
    });
}

// The field is filled first because the check for running at once reads it: with no location the
// panel waits for the user.
void IoController::init()
{
    if (auto *io = dynamic_cast<IoAlgorithm *>(algorithm()))
        m_location->setText(QString::fromStdString(io->location()));
    if (m_runAtOnce && !m_location->text().isEmpty())
        run();
}

void IoController::run()
{
    Algorithm *alg = algorithm();
    if (!alg)
        return;
    // The location is handed over right before computing, so a path typed by hand counts without a
    // separate confirmation.
    if (auto *io = dynamic_cast<IoAlgorithm *>(alg))
        io->setLocation(m_location->text().toStdString());
    alg->compute();
    m_status->setText(statusText(*alg));
    if (alg->status() == Algorithm::Success)
        handOutputsToHost(*alg, applicationController(), {});
}

}  // namespace Quarvex
