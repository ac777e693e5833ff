/*
 * Lets the user edit a list of licences in a table and a single licence in a modal dialog. The
 * table editor keeps the licences in a vector whose index is the table row, so adding, removing
 * and moving change both at the same position. Adding and editing go through licenseEditPopup,
 * which runs the form on a licence's info and writes back only after confirmation. setCurrentState
 * loads the working copy, and the list it then holds is the result to read back.
 */
#include "settings/ui/DatasetLicenseEditor.h"

#include "common/ui/UiHelpers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Quarvex {
namespace {

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

}  // namespace

LicenseEditForm::LicenseEditForm(const DatasetLicenseComponent::DatasetInfo &info,
                                 const std::vector<DatasetLicenseSystem::DatasetLicense> &existing,
                                 QWidget *parent)
    : QDialog(parent)
    , m_ownName(info.name)
    , m_name(new QLineEdit(text(info.name)))
    , m_authors(new QLineEdit(text(info.authors)))
    , m_website(new QLineEdit(text(info.website)))
    , m_text(new QPlainTextEdit(text(info.license)))
    , m_attribution(new QCheckBox)
    , m_commercial(new QCheckBox)
{
    // The list also holds the edited licence's own name when `existing` contains it; updateOk lets
    // that name through by comparing with m_ownName first.
    for (const auto &license : existing)
        m_otherNames.push_back(license.info.name);
    m_attribution->setChecked(info.attributionRequired);
    m_commercial->setChecked(info.commercialUseAllowed);
    m_name->setObjectName(QStringLiteral("LicenseName"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->addRow(QStringLiteral("Name"), m_name);
    form->addRow(QStringLiteral("Authors"), m_authors);
    form->addRow(QStringLiteral("Website"), m_website);
    form->addRow(QStringLiteral("License text"), m_text);
    form->addRow(QStringLiteral("Attribution Required"), m_attribution);
    form->addRow(QStringLiteral("Commercial Use Allowed"), m_commercial);
    // The fields were created without a parent; adding the form to the dialog's layout makes the
    // dialog their owner.
    layout->addLayout(form);
    QPushButton *cancel = nullptr;
    std::tie(m_ok, cancel) = UI::addOkCancelControls(this);
    m_ok->setObjectName(QStringLiteral("LicenseOk"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // Only emptiness is tested here, because an existing licence opens with its own name, which is
    // in the list and still valid.
    m_ok->setEnabled(!m_name->text().isEmpty());
    // Connected once m_ok is set, since updateOk uses the button on every change of the name.
    connect(m_name, &QLineEdit::textChanged, this, [this] { updateOk(); });
}

// Names are compared exactly, including case and spaces. With "A" and "B" in the list and "A"
// being edited, "A" and "C" enable the button, while "B" and an empty text disable it.
void LicenseEditForm::updateOk()
{
    const std::string name = m_name->text().toStdString();
    // An empty own name marks a new licence, which has no name of its own to keep.
    if (!m_ownName.empty() && name == m_ownName) {
        m_ok->setEnabled(true);
        return;
    }
    const bool taken
        = std::find(m_otherNames.begin(), m_otherNames.end(), name) != m_otherNames.end();
    m_ok->setEnabled(!name.empty() && !taken);
}

bool LicenseEditForm::store(DatasetLicenseComponent::DatasetInfo &info) const
{
    if (m_name->text().isEmpty())
        return false;
    info.name = m_name->text().toStdString();
    info.authors = m_authors->text().toStdString();
    info.website = m_website->text().toStdString();
    info.license = m_text->toPlainText().toStdString();
    info.attributionRequired = m_attribution->isChecked();
    info.commercialUseAllowed = m_commercial->isChecked();
    return true;
}

bool licenseEditPopup(DatasetLicenseComponent::DatasetInfo &info,
                      const std::vector<DatasetLicenseSystem::DatasetLicense> &existing,
                      QWidget *parent)
{
    // The form works on its own widgets, so `info` stays as it was until store runs after "Ok".
    LicenseEditForm form(info, existing, parent);
    if (form.exec() != QDialog::Accepted)
        return false;
    return form.store(info);
}

DatasetLicenseEditor::DatasetLicenseEditor(QWidget *parent)
    : FramedWidgetWithButtons(parent)
    , m_table(new QTableWidget(0, 2, this))
{
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setWidget(m_table);
    addAction(QStringLiteral("Remove selected license"), QStringLiteral("IconBin.png"),
              [this] { removeCurrent(); });
    addAction(QStringLiteral("Move selected license down"), QStringLiteral("IconArrowDown.png"),
              [this] { moveCurrent(false); });
    addAction(QStringLiteral("Move selected license up"), QStringLiteral("IconArrowUp.png"),
              [this] { moveCurrent(true); });
    addAction(QStringLiteral("Add new license"), QStringLiteral("IconAdd.png"),
              [this] { addNew(); });
}

void DatasetLicenseEditor::setCurrentState(
    const std::vector<DatasetLicenseSystem::DatasetLicense> &licenses)
{
    // The list and the rows are emptied together so that addLicense can append to both. `licenses`
    // must not be this editor's own list, which is cleared before the argument is read.
    m_licenses.clear();
    m_table->setRowCount(0);
    for (const auto &license : licenses)
        addLicense(license);
}

void DatasetLicenseEditor::addLicense(const DatasetLicenseSystem::DatasetLicense &license)
{
    m_licenses.push_back(license);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *name = new QTableWidgetItem(text(license.info.name));
    // Leaving out the editable flag keeps the user from typing into the cell, which would change
    // the table but not m_licenses.
    name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    m_table->setItem(row, 0, name);
    auto *edit = new QToolButton;
    edit->setText(QStringLiteral("Edit"));
    edit->setStyleSheet(QStringLiteral("margin: 0px; padding: 0px;"));
    m_table->setCellWidget(row, 1, edit);
    connect(edit, &QToolButton::clicked, this, [this, edit] {
        // The row is looked up at the click, because removing an earlier row shifts the button's
        // row after the connection was made.
        for (int r = 0; r < m_table->rowCount(); ++r) {
            if (m_table->cellWidget(r, 1) == edit) {
                editRow(r);
                return;
            }
        }
    });
}

void DatasetLicenseEditor::addNew()
{
    DatasetLicenseSystem::DatasetLicense license;
    if (licenseEditPopup(license.info, m_licenses, this))
        addLicense(license);
}

void DatasetLicenseEditor::editRow(int row)
{
    if (row < 0 || row >= int(m_licenses.size()))
        return;
    // The form gets a copy, and only the info part is written back, so the licence's id survives a
    // rename.
    DatasetLicenseComponent::DatasetInfo info = m_licenses[std::size_t(row)].info;
    if (!licenseEditPopup(info, m_licenses, this))
        return;
    m_licenses[std::size_t(row)].info = info;
    m_table->item(row, 0)->setText(text(info.name));
}

void DatasetLicenseEditor::removeCurrent()
{
    const int row = m_table->currentRow();
    // currentRow is -1 while no cell is current.
    if (row < 0 || row >= int(m_licenses.size()))
        return;
    m_licenses.erase(m_licenses.begin() + row);
    m_table->removeRow(row);
}

void DatasetLicenseEditor::moveCurrent(bool up)
{
    const int row = m_table->currentRow();
    const int target = up ? row - 1 : row + 1;
    // The ends do not wrap: with three licences, moving row 2 down gives target 3 and does
    // nothing.
    if (row < 0 || target < 0 || target >= int(m_licenses.size()))
        return;
    std::swap(m_licenses[std::size_t(row)], m_licenses[std::size_t(target)]);
    // Only the names trade places. The "Edit" buttons stay in their rows, which fits because a
    // button edits whatever licence its row holds.
    const QString moved = m_table->item(row, 0)->text();
    m_table->item(row, 0)->setText(m_table->item(target, 0)->text());
    m_table->item(target, 0)->setText(moved);
    // The moved licence stays current, so pressing the button again moves it further.
    m_table->setCurrentCell(target, 0);
}

}  // namespace Quarvex
