/*
 * Lets the user pick a Python environment from a combo box or add one through a file dialog. The
 * combo box itself is the store: each row carries its interpreter path as item data, and the
 * active environment is the current row. Row 0 stands for the system Python with an empty path,
 * and the code that rebuilds or lists the rows starts at row 1 to leave it alone.
 */
#include <Quarvex/Qt/ActiveEnvironmentControl.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace Quarvex {

namespace {
// Must stay the role under which QComboBox::addItem() stores its user data, or the findData()
// lookups would miss every row.
constexpr int kPathRole = Qt::UserRole;
}

ActiveEnvironmentControl::ActiveEnvironmentControl(QString settingName, QWidget *parent)
    : QWidget(parent)
    , m_settingName(std::move(settingName))
{
    setObjectName(QStringLiteral("ActiveEnvironmentControl"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("EnvironmentChoice"));
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setMinimumContentsLength(30);
    m_combo->addItem(tr("System Python"), QString());
    m_add = new QPushButton(tr("Add..."), this);
    m_add->setObjectName(QStringLiteral("AddEnvironment"));
    layout->addWidget(m_combo, 1);
    layout->addWidget(m_add);
    connect(m_add, &QPushButton::clicked, this, [this] { addEnvironment(); });
}

ActiveEnvironmentControl::~ActiveEnvironmentControl() = default;

// Replaces the rows after row 0, skipping empty and repeated paths. The active path is read first,
// since removing rows moves the selection; if the new list lacks it, setActiveEnvironment()
// appends it again, so the choice survives.
void ActiveEnvironmentControl::setEnvironmentsList(const std::vector<std::string> &paths)
{
    const std::string active = activeEnvironment();
    while (m_combo->count() > 1)
        m_combo->removeItem(1);
    for (const std::string &path : paths)
        if (!path.empty() && m_combo->findData(QString::fromStdString(path), kPathRole) < 0)
            m_combo->addItem(QString::fromStdString(path), QString::fromStdString(path));
    setActiveEnvironment(active);
}

std::vector<std::string> ActiveEnvironmentControl::environments() const
{
    std::vector<std::string> paths;
    for (int i = 1; i < m_combo->count(); ++i)
        paths.push_back(m_combo->itemData(i, kPathRole).toString().toStdString());
    return paths;
}

// Selects the row of this path and appends one when it is unknown. An empty path finds row 0.
void ActiveEnvironmentControl::setActiveEnvironment(const std::string &path)
{
    const QString text = QString::fromStdString(path);
    int index = m_combo->findData(text, kPathRole);
    if (index < 0) {
        m_combo->addItem(text, text);
        index = m_combo->count() - 1;
    }
    m_combo->setCurrentIndex(index);
}

std::string ActiveEnvironmentControl::activeEnvironment() const
{
    return m_combo->currentData(kPathRole).toString().toStdString();
}

void ActiveEnvironmentControl::addEnvironment()
{
    const QString chosen = QtHelpers::getOpenFilename(this, QStringLiteral("PythonEnvironment"),
                                                      tr("Python interpreter of the environment"),
                                                      tr("Python interpreter (python python3*)"));
    // An empty result means the dialog was cancelled, and the selection stays as it was.
    if (!chosen.isEmpty())
        setActiveEnvironment(chosen.toStdString());
}

}  // namespace Quarvex
