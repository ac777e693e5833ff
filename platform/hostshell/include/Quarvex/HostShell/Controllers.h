#pragma once

#include <Quarvex/Framework/AlgorithmController.h>

#include <QFrame>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace Quarvex {

class ParameterBase;

/// The frame around a controller in the host's dock: a title bar with a close button above the
/// controller's widget.
class DefaultControllerDecorator : public QFrame, public ControllerDecorator
{
    Q_OBJECT

public:
    DefaultControllerDecorator(const QString &title, QWidget *content, QWidget *parent = nullptr);

    void setResizable(bool resizable) override;
    void setOption(int option) override;
    bool isResizable() const { return m_resizable; }
    int option() const { return m_option; }
    QWidget *content() const { return m_content; }

Q_SIGNALS:
    void closeRequested();

private:
    QWidget *m_content;
    bool m_resizable = false;
    int m_option = 0;
};

/// The generic panel of an algorithm: one field per parameter (a path with a chooser for
/// setting 10, a check box for bools, a row of check boxes for lists of bools, a text field
/// otherwise) and a Compute button. Computing adds the outputs to the host's data model.
class DefaultAlgorithmController : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    /// `showTitle` puts the title above the fields; `autoCompute` computes on every change.
    DefaultAlgorithmController(Algorithm *algorithm, const QString &title, bool showTitle,
                               bool autoCompute, QWidget *parent = nullptr);

    void init() override;
    void setComputeText(const QString &text);
    QPushButton *computeButton() const { return m_compute; }
    QLabel *statusLabel() const { return m_status; }
    /// Refreshes the fields from the parameters.
    void refreshFields();

protected:
    /// Computes the algorithm and hands its outputs to the host.
    virtual void onCompute();
    QVBoxLayout *mainLayout() const { return m_layout; }

private:
    void addField(ParameterBase &parameter);

    QVBoxLayout *m_layout = nullptr;
    QPushButton *m_compute = nullptr;
    QLabel *m_status = nullptr;
    bool m_autoCompute;
    std::vector<std::function<void()>> m_refreshers;
};

/// The panel of a loader or writer: its location and a Run button.
class IoController : public QWidget, public AlgorithmController
{
    Q_OBJECT

public:
    IoController(Algorithm *algorithm, bool showTitle, bool runAtOnce, QWidget *parent = nullptr);

    void init() override;
    QLineEdit *locationEdit() const { return m_location; }
    QPushButton *runButton() const { return m_run; }
    QLabel *statusLabel() const { return m_status; }

private:
    void run();

    QLineEdit *m_location = nullptr;
    QPushButton *m_run = nullptr;
    QLabel *m_status = nullptr;
    bool m_runAtOnce;
};

/// Adds an algorithm's outputs to the host's data model (when there is a host) and records the
/// step; the outputs are deleted without one.
void handOutputsToHost(Algorithm &algorithm, ApplicationController *host, const DataList &inputs);

}  // namespace Quarvex
