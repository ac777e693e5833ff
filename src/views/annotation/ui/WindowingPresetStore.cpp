/*
 * Keeps a table of window-level presets and exchanges it with the server through one request
 * queue. readFromServer fetches a table in a worker function, then merges the unsent presets into
 * it and swaps it in; sendNewInBackground empties the table and posts a copy. Both take the URL
 * and the shared authorization provider from the project before posting, so the worker functions
 * touch neither the store nor the project.
 */
#include "views/annotation/ui/WindowingPresetStore.h"

#include "common/ui/BackgroundWorkDialog.h"
#include "network/Network.h"
#include "project/Project.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Net/AuthorizationProvider.h>

#include <QCoreApplication>

#include <utility>

namespace Quarvex {

WindowingPresetStore::WindowingPresetStore(Project &project, QWidget *parent)
    : m_project(project)
    , m_parent(parent)
{
}

WindowingPresetStore::~WindowingPresetStore() = default;

const std::vector<WindowingPreset> &WindowingPresetStore::presets(Modality modality)
{
    return m_table.presets(modality);
}

void WindowingPresetStore::addForModality(Modality modality, WindowingPreset preset)
{
    // Set here whatever the caller passed, since the merge in readFromServer carries over only
    // presets with this flag.
    preset.isNew = true;
    m_table.add(modality, std::move(preset));
}

void WindowingPresetStore::configure(const Properties &settings)
{
    m_table.configure(settings);
}

void WindowingPresetStore::configuration(Properties &settings) const
{
    m_table.configuration(settings);
}

void WindowingPresetStore::readFromServer(std::function<void()> arrived)
{
    // Only one read is tracked at a time, so the earlier one and its window go first.
    cancelRead();
    const Filesystem::Url url(m_project.settings().path.toStdString());
    const std::shared_ptr<Network::AuthorizationProvider> provider = m_project.authProviderShared();
    m_read = m_requests.post<WindowingPresetTable>(
        [url, provider](Progress::Task &task) {
            const Network::TransferHandleScope transfers;
            return fetchServerWindowingPresets(url, *provider, &task);
        },
        [this, arrived = std::move(arrived)](WindowingPresetTable fetched) {
            // Presets added while the server was asked go with the server's.
            for (const WindowingPresetTable::Entry &entry : m_table.entries())
                for (const WindowingPreset &preset : entry.second)
                    if (preset.isNew)
                        fetched.add(entry.first, preset);
            // Presets without the flag were not copied across, so for them the server's table
            // wins.
            m_table = std::move(fetched);
            // Cleared before the callback runs: if it starts another read, that read's task and
            // window are not reset here.
            m_read.reset();
            m_readFeedback.reset();
            if (arrived)
                arrived();
        });
    // Cancel leaves the presets shown as they are.
    m_readFeedback = std::make_unique<BackgroundWorkDialog>(m_parent, [this] { cancelRead(); });
    m_readFeedback->setTitle(
        QCoreApplication::translate("AnnotationView", "Loading the window-level presets..."));
}

void WindowingPresetStore::cancelRead()
{
    // Flagged before the reset, which gives up the store's only handle on the task. Without a read
    // in flight the call does nothing.
    if (m_read)
        m_read->setWasCanceled();
    m_read.reset();
    m_readFeedback.reset();
}

void WindowingPresetStore::sendNewInBackground()
{
    // The table is emptied even when there is nothing to send, so a read that follows has no old
    // presets to merge.
    WindowingPresetTable sent = m_table;
    m_table.clear();
    if (sent.newCount() == 0)
        return;
    const Filesystem::Url url(m_project.settings().path.toStdString());
    const std::shared_ptr<Network::AuthorizationProvider> provider = m_project.authProviderShared();
    m_requests.post<bool>(
        [sent, url, provider](Progress::Task &task) mutable {
            const Network::TransferHandleScope transfers;
            return storeServerWindowingPresets(sent, url, *provider, &task);
        },
        [](bool) {}, SerialRequests::OnEnd::Finish);
}

}  // namespace Quarvex
