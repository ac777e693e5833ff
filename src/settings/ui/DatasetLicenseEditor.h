#pragma once

#include "common/ui/FramedWidgetWithButtons.h"
#include "dataset/DatasetLicenseSystem.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace Quarvex {

/// The form of one licence. "Ok" is enabled only for a non-empty name that no other licence of
/// the list has (keeping the licence's own name is allowed).
class LicenseEditForm : public QDialog
{
public:
    LicenseEditForm(const DatasetLicenseComponent::DatasetInfo &info,
                    const std::vector<DatasetLicenseSystem::DatasetLicense> &existing,
                    QWidget *parent);

    /// Writes the six fields into `info`; false (nothing written) for an empty name.
    bool store(DatasetLicenseComponent::DatasetInfo &info) const;

private:
    void updateOk();

    std::vector<std::string> m_otherNames;
    std::string m_ownName;
    QLineEdit *m_name;
    QLineEdit *m_authors;
    QLineEdit *m_website;
    QPlainTextEdit *m_text;
    QCheckBox *m_attribution;
    QCheckBox *m_commercial;
    QPushButton *m_ok;
};

/// Runs the form modally; true with `info` updated when confirmed with a valid name.
bool licenseEditPopup(DatasetLicenseComponent::DatasetInfo &info,
                      const std::vector<DatasetLicenseSystem::DatasetLicense> &existing,
                      QWidget *parent);

/// Edits a working copy of a project's data-usage licences: add, edit, remove, reorder. Ids never
/// change, so datasets keep their licence through renames. GUI thread only.
class DatasetLicenseEditor : public FramedWidgetWithButtons
{
    Q_OBJECT

public:
    explicit DatasetLicenseEditor(QWidget *parent = nullptr);

    const std::vector<DatasetLicenseSystem::DatasetLicense> &currentState() const
    {
        return m_licenses;
    }
    void setCurrentState(const std::vector<DatasetLicenseSystem::DatasetLicense> &licenses);
    void addLicense(const DatasetLicenseSystem::DatasetLicense &license);

    void addNew();
    void editRow(int row);
    void removeCurrent();
    void moveCurrent(bool up);

    QTableWidget *table() const { return m_table; }

private:
    std::vector<DatasetLicenseSystem::DatasetLicense> m_licenses;
    QTableWidget *m_table;
};

}  // namespace Quarvex
