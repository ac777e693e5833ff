#pragma once

#include "common/SerialRequests.h"
#include "views/annotation/WindowingPresets.h"

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/Modality.h>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace Quarvex {

class BackgroundWorkDialog;
class Project;
class Properties;

/// The annotation page's window-level presets per modality and, in a server project, their
/// exchange with the server: read on a worker behind a window with Cancel when a dataset is
/// shown, the new ones sent from a worker when it goes. Reads and sends run one after the
/// other, so that a read sees the presets sent before it. GUI thread only.
class WindowingPresetStore final
{
public:
    /// The project must outlive the store; the read's progress window is shown over `parent`.
    WindowingPresetStore(Project &project, QWidget *parent);
    ~WindowingPresetStore();
    WindowingPresetStore(const WindowingPresetStore &) = delete;
    WindowingPresetStore &operator=(const WindowingPresetStore &) = delete;

    const WindowingPresetTable &table() const { return m_table; }
    /// Presets of the modality, an empty entry being created the first time it is asked for.
    const std::vector<WindowingPreset> &presets(Modality modality);
    /// A preset the user added for every image of the modality; new until sent to the server.
    void addForModality(Modality modality, WindowingPreset preset);
    /// A local project keeps the table in the page's settings block.
    void configure(const Properties &settings);
    void configuration(Properties &settings) const;

    /// Reads the server's presets on a worker behind a window with Cancel; `arrived` runs once
    /// they replaced the table (presets added meanwhile are kept). Replaces a read in flight.
    void readFromServer(std::function<void()> arrived);
    /// Stops waiting for the read in flight: the presets stay as they are.
    void cancelRead();
    /// Sends the new presets from a worker, also when the page closes meanwhile (failures are
    /// logged); the table is emptied here.
    void sendNewInBackground();

private:
    Project &m_project;
    QWidget *m_parent;
    WindowingPresetTable m_table;
    SerialRequests m_requests;
    std::shared_ptr<Progress::Task> m_read;  ///< the read in flight, or null
    std::unique_ptr<BackgroundWorkDialog> m_readFeedback;
};

}  // namespace Quarvex
