/*
 * Registers a loader that stops image reads at a gate and, once it opens, passes them to a real
 * loader. The gate is one static object behind a mutex, because the registry creates the loaders
 * and they have no link to a GatedReads. The constructor registers the factory and closes the
 * gate; hold() or holdFiles() then names the real loader before a read passes. There is one loader
 * name for all reads, so the last of these calls decides.
 */
#include "support/GatedReads.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorIntake.h"
#include "dataset/DataSource.h"
#include "support/EventLoop.h"

#include <Quarvex/Algorithm/AlgorithmFactory.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Progress.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Quarvex::Testing {

namespace {

constexpr const char *kFactory = "Gated";
// Has to match the factory name and the "Io" registered in the constructor.
constexpr const char *kLoaderId = "Gated.Io";

struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int arrived = 0;
    int canceled = 0;
    bool onGuiThread = false;
    std::string loader;   ///< the loader that reads the file once the gate is open
    std::string failure;  ///< thrown instead of reading when not empty
};

Gate &gate()
{
    static Gate instance;
    return instance;
}

class GatedLoader : public IoAlgorithm
{
public:
    using IoAlgorithm::IoAlgorithm;
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        // Takes only an empty list; a null out just asks whether the loader would fit.
        if (!data.empty())
            return false;
        if (out)
            *out = new GatedLoader(data);
        return true;
    }
    std::vector<std::string> supportedFileExtensions() const override { return {"gated"}; }
    void compute() override
    {
        Gate &g = gate();
        std::unique_lock lock(g.mutex);
        ++g.arrived;
        g.changed.notify_all();
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            g.onGuiThread = true;
        } else {
            // Like a decoder that looks between slices: a read no longer wanted stops.
            const std::unique_ptr<Progress::Task> task
                = progress() ? progress()->addTask(1, "Reading") : nullptr;
            // Waiting releases the mutex, so open() and the counters stay usable. A cancel does
            // not signal the condition, hence the look every 20 ms.
            while (!g.open) {
                if (task && task->wasCanceled()) {
                    ++g.canceled;
                    g.changed.notify_all();
                    fail(Error, "Loading was canceled");
                    return;
                }
                g.changed.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
        const std::string loader = g.loader;
        const std::string failure = g.failure;
        // Real decoding and the throw run without the lock, on copies, so several reads can decode
        // at once and arrived() does not block meanwhile.
        lock.unlock();
        if (!failure.empty())
            throw std::runtime_error(failure);
        auto real = FactoryRegistry::get().instantiateIoAlgorithm(loader, DataList());
        if (!real) {
            fail(Error, "no loader " + loader);
            return;
        }
        real->setLocation(location());
        real->compute();
        setStatus(real->status());
        m_output = real->takeOutput();
    }
};

}  // namespace

GatedReads::GatedReads()
{
    auto factory = std::make_unique<AlgorithmFactory>(kFactory);
    factory->registerIoAlgorithm<GatedLoader>("Io", "Gated");
    // Thrown before the gate is touched, so a failed second instance leaves the first one's state
    // as it was.
    if (!FactoryRegistry::get().registerFactory(std::move(factory)))
        throw std::logic_error("Only one GatedReads at a time");
    Gate &g = gate();
    const std::lock_guard lock(g.mutex);
    g.open = false;
    g.arrived = 0;
    g.canceled = 0;
    g.onGuiThread = false;
    g.failure.clear();
}

GatedReads::~GatedReads()
{
    open();
    FactoryRegistry::get().unregisterFactory(kFactory);
}

void GatedReads::hold(DataDescriptor &record)
{
    // A copy: its loader is remembered first, then replaced by the gated one. The gate's lock ends
    // before the record is changed.
    DataSource source = record.dataSource();
    {
        const std::lock_guard lock(gate().mutex);
        gate().loader = source.loader;
    }
    source.loader = kLoaderId;
    DataDescriptorIntake::setDataSource(record, std::move(source));
}

void GatedReads::holdFiles(const char *loaderId)
{
    const std::lock_guard lock(gate().mutex);
    gate().loader = loaderId;
}

void GatedReads::failWith(const char *message)
{
    const std::lock_guard lock(gate().mutex);
    gate().failure = message;
}

void GatedReads::open()
{
    Gate &g = gate();
    const std::lock_guard lock(g.mutex);
    g.open = true;
    g.changed.notify_all();
}

// Only arrived() starts again from 0; canceled() and readOnGuiThread() keep their values.
void GatedReads::close()
{
    Gate &g = gate();
    const std::lock_guard lock(g.mutex);
    g.open = false;
    g.arrived = 0;
}

int GatedReads::arrived() const
{
    const std::lock_guard lock(gate().mutex);
    return gate().arrived;
}

// Returns at once if a read has already arrived since the last close(), so call close() before
// waiting for another.
void GatedReads::waitForARead() const
{
    Testing::processEventsUntil([&] { return arrived() != 0; });
}

int GatedReads::canceled() const
{
    const std::lock_guard lock(gate().mutex);
    return gate().canceled;
}

bool GatedReads::readOnGuiThread() const
{
    const std::lock_guard lock(gate().mutex);
    return gate().onGuiThread;
}

}  // namespace Quarvex::Testing
