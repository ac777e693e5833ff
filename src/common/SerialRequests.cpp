#include "common/SerialRequests.h"

#include <algorithm>

namespace Quarvex {

SerialRequests::SerialRequests()
{
    m_pool.setMaxThreadCount(1);
    // The worker stays while requests may follow one another (a write, then the read).
    m_pool.setExpiryTimeout(-1);
}

SerialRequests::~SerialRequests()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::weak_ptr<Progress::Task> &entry : m_cancelOnEnd)
            if (const std::shared_ptr<Progress::Task> task = entry.lock())
                task->setWasCanceled();
    }
    // A cancelled transfer ends within a moment; a write posted with OnEnd::Finish is waited for.
    m_pool.waitForDone();
}

bool SerialRequests::busy() const
{
    return m_outstanding > 0;
}

void SerialRequests::remember(const std::shared_ptr<Progress::Task> &task, OnEnd onEnd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelOnEnd.erase(
        std::remove_if(m_cancelOnEnd.begin(), m_cancelOnEnd.end(),
                       [](const std::weak_ptr<Progress::Task> &entry) { return entry.expired(); }),
        m_cancelOnEnd.end());
    if (onEnd == OnEnd::Cancel)
        m_cancelOnEnd.push_back(task);
}

}  // namespace Quarvex
