#pragma once

#include <Quarvex/Core/Signal.h>
#include <Quarvex/Framework/AlgorithmController.h>

#include <QString>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace Quarvex {

class Data;
class SaveLabelsAlgorithm;
class SharedImageSet;
namespace UI {
class SettingBinding;
}

/// The panel of "Save labels": a target file, the host's label maps that fit the selected set,
/// and "Save", which writes the chosen one as a native file. A failed write is shown.
class SaveLabelsController final : public QWidget, public AlgorithmController, public SignalReceiver
{
    Q_OBJECT

public:
    explicit SaveLabelsController(SaveLabelsAlgorithm *algorithm);
    ~SaveLabelsController() override;

    void init() override;
    /// Refills the data box from the host's data model, leaving out `leaving` (data on its way
    /// out of the model). After init().
    void refreshDataList(const Data *leaving = nullptr);

    SharedImageSet *selectedLabelMap() const { return m_selected; }
    /// Writes the selected label map; false (after telling the user) when it failed.
    bool save();

private:
    void browse();
    /// The user chose the entry `name` in the data box (or it went away).
    void choose(const QString &name);
    void selectByName(const QString &name);
    void updateSaveButton();

    SaveLabelsAlgorithm *m_algorithm;
    QLineEdit *m_path = nullptr;
    QToolButton *m_browse = nullptr;
    QComboBox *m_data = nullptr;
    QPushButton *m_save = nullptr;
    SharedImageSet *m_selected = nullptr;
    /// The data box's chosen entry, which a refill of the box keeps when it is still there.
    QString m_chosenName;
    Signal<> m_chosenNameChanged;
    UI::SettingBinding *m_dataBinding = nullptr;
};

}  // namespace Quarvex
