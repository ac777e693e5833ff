#pragma once

#include <Quarvex/Core/Signal.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace Quarvex {

class BackgroundWorkDialog;
class DataDescriptor;
class DataSetFileReader;
struct DataSetFiles;
class ProgressDialog;
class Project;

/// Opens the datasets a user chooses without decoding their files on the GUI thread: the image
/// and label-map files are read on a worker (DataSetFileReader), and only then does the project
/// switch to the dataset (UI::switchDataSetWithProgress with the files read), so the window
/// keeps responding, and keeps showing the loaded dataset, while a large volume is decoded.
///
/// The latest choice wins: a choice made while a read runs replaces it, and a dataset loaded any
/// other way (Project::loadDataSet directly) drops the read. Failures are reported as by the
/// switch itself. Data that cannot be read ahead (a server project's) is switched to at once.
/// One opener serves a project's windows. GUI thread only.
class DataSetOpener : public QObject, public SignalReceiver
{
    Q_OBJECT
public:
    /// What the user sees while the files are read.
    enum class Feedback {
        /// Nothing: the views keep the loaded dataset until the chosen one is shown (stepping
        /// through datasets).
        Quiet,
        /// A progress dialog with a Cancel button over the parent, shown once the read takes
        /// longer than a glance (opening from the dataset gallery).
        ProgressDialog,
    };

    /// The project must outlive the opener.
    explicit DataSetOpener(Project &project, QObject *parent = nullptr);
    ~DataSetOpener() override;
    DataSetOpener(const DataSetOpener &) = delete;
    DataSetOpener &operator=(const DataSetOpener &) = delete;

    /// Reads the dataset's files and then switches to it; returns at once when the files can be
    /// read ahead. `parent` hosts the progress dialog and is the switch's parent. `whenOpened`
    /// runs after the switch, whether the dataset could be loaded or not; never when the choice
    /// is replaced or cancelled first.
    void open(DataDescriptor &descriptor, QWidget *parent, Feedback feedback = Feedback::Quiet,
              std::function<void()> whenOpened = {});
    /// Forgets the choice being read: nothing is opened, the loaded dataset stays.
    void cancel();

    /// The identifier of the dataset being read; empty when none.
    const QString &pending() const;
    DataSetFileReader &reader() const { return *m_reader; }
    /// The dialog of the choice being read with Feedback::ProgressDialog (hidden until the read
    /// has taken a moment); null otherwise.
    ProgressDialog *progressDialog() const;

Q_SIGNALS:
    /// A read began, was replaced, ended or was dropped: pending() tells which dataset is read.
    void pendingChanged();

private:
    void filesRead(const QString &readId);
    /// Switches the project to the dataset (with the files read, if any) as this opener's own
    /// load, then runs `done`.
    void switchTo(DataDescriptor &descriptor, DataSetFiles *files,
                  const std::function<void()> &done);
    void showFeedback(const DataDescriptor &descriptor, QWidget *parent, Feedback feedback);
    void closeFeedback();

    Project &m_project;
    std::unique_ptr<DataSetFileReader> m_reader;
    QPointer<QWidget> m_parent;
    std::function<void()> m_whenOpened;
    std::unique_ptr<BackgroundWorkDialog> m_feedback;
    /// Since the choice being read was made: its progress shows within
    /// BackgroundWorkDialog::kShowAfterMs of it, whether the read or the switch then runs.
    QElapsedTimer m_sinceChosen;
    /// How long the switch after a read waits before it shows its window.
    int m_switchShowAfterMs = 0;
    /// Set while this opener switches, so that its own load does not count as "another way".
    bool m_switching = false;
};

}  // namespace Quarvex
