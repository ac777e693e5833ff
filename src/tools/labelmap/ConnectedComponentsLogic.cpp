#include "tools/labelmap/ConnectedComponentsLogic.h"

#include "tools/labelmap/ComponentLabelling.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Threading.h>
#include <Quarvex/Data/TypedImage.h>

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

namespace Quarvex {

struct ConnectedComponentsLogic::AnalysisResult
{
    /// Set by the worker, with release order, once every other member is written; the GUI thread
    /// reads the members only after it has seen the flag set.
    std::atomic<bool> ready{false};
    unsigned count = 0;
    std::unique_ptr<TypedImage<uint8_t>> components;
    ComponentNumbering::NumberMap lockedAssignments;
    std::optional<std::string> failure;
};

namespace {

// What an analysis works on, copied on the GUI thread when it starts.
struct AnalysisJob
{
    std::unique_ptr<ComponentLabelling::RunImage> input;
    std::array<bool, 256> locked{};
    std::unordered_map<uint8_t, unsigned long> positions;
    int minimumSize = 1;
    int maximumCount = 0;
    int threads = 0;
};

// The labelling, the background's component moved to number 0 and the components of the locked
// labels, all settled on the components' numbers before one pass writes them.
template <class Result> void analyse(AnalysisJob &job, Result &result)
{
    const ComponentLabelling::RunImage &input = *job.input;
    // Number 0 stands for the background, where dropped components go as well. Without a
    // background voxel the components are numbered from 1, so that none of them is taken for
    // the background.
    const std::optional<std::size_t> zero = input.find(0);
    const uint8_t firstNumber = zero ? 0 : 1;
    ComponentLabelling::Components components(
        input, ComponentLabelling::lockedAsBackground(job.locked), job.threads, job.locked);
    int count = components.rank(job.minimumSize, job.maximumCount, firstNumber);
    ComponentLabelling::Table renumber = ComponentLabelling::identity();
    if (zero) {
        // The component of the first background voxel becomes number 0.
        const uint8_t first = components.numberAt(*zero);
        std::swap(renumber[0], renumber[first]);
    } else if (count > 0) {
        count += 1;
    }
    ComponentLabelling::Table fixedNumber{};
    const bool anyLocked
        = std::find(job.locked.begin(), job.locked.end(), true) != job.locked.end();
    if (count > 0 && anyLocked) {
        // Every voxel of a locked label gets its label's component.
        const ComponentLabelling::Components::Presence presence = components.presence();
        std::array<bool, 256> unlockedNumbers{};
        for (std::size_t number = 0; number < 256; ++number)
            if (presence.numbers[number])
                unlockedNumbers[renumber[number]] = true;
        ComponentNumbering::LockedNumbers locked = ComponentNumbering::planLockedLabels(
            count, job.locked, job.positions, firstNumber != 0, unlockedNumbers, presence.values);
        for (uint8_t &number : renumber)
            number = locked.componentTo[number];
        fixedNumber = locked.lockedTo;
        count = locked.count;
        result.lockedAssignments = std::move(locked.assignments);
    }
    auto output = TypedImage<uint8_t>::uninitialized(input.descriptor());  // every voxel is written
    components.write(*output, renumber, fixedNumber);
    job.input.reset();
    result.count = unsigned(std::max(count, 0));
    result.components = std::move(output);
}

}  // namespace

ConnectedComponentsLogic::ConnectedComponentsLogic(int threads)
    : m_threads(threads)
    , m_installed(threads)
    , m_receiver(std::make_unique<QObject>())
{
}

ConnectedComponentsLogic::~ConnectedComponentsLogic()
{
    // An analysis cannot be stopped; it ends within the time of one labelling.
    while (m_runningThreads.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void ConnectedComponentsLogic::recordLimits()
{
    m_lastKeptLargest = m_settings.keptLargest();
    m_lastMinimumSize = m_settings.minimumComponentSize;
}

bool ConnectedComponentsLogic::limitsExceedResult() const
{
    // "All components" keeps more than any number.
    auto kept = [](int largest) { return largest < 0 ? std::numeric_limits<int>::max() : largest; };
    return m_stage != Stage::Idle
           && (kept(m_lastKeptLargest) < kept(m_settings.keptLargest())
               || m_lastMinimumSize > m_settings.minimumComponentSize);
}

void ConnectedComponentsLogic::setStage(Stage stage)
{
    m_stage = stage;
    signalStageChanged(stage);
}

Utils::Expected<unsigned, Error>
ConnectedComponentsLogic::startAnalysis(const SharedImage *labelFrame)
{
    const bool reanalysis = m_stage == Stage::Assigning;
    if (m_stage == Stage::Analyzing)
        return makeError(Error::Code::Refused, "An analysis is running already.");
    const SharedImage *frame = reanalysis ? m_installed.componentImage().get() : labelFrame;
    if (!frame)
        return makeError(Error::Code::NotFound, "There is no label map to analyse.");
    const auto *image = frame->mem()->as<uint8_t>();
    if (!image || image->descriptor().channels != 1)
        return makeError(Error::Code::InvalidInput, "Labelmap is not 8bit");
    if (!ComponentLabelling::fits(image->descriptor()))
        return makeError(Error::Code::Refused,
                         fmt::format("The label map has {} voxels, too many for the connected "
                                     "components analysis, which takes at most {}.",
                                     image->elements(), ComponentLabelling::kVoxelLimit - 1));

    AnalysisJob job;
    job.minimumSize = m_settings.minimumComponentSize;
    job.maximumCount = m_settings.maximumCount();
    job.threads = m_threads;
    if (reanalysis) {
        // The analysed numbers are components: the locked ones count as background during the
        // labelling and then get components of their own again, assigned as before.
        for (const auto &[component, position] : m_installed.assignments().locked()) {
            job.locked[component] = true;
            job.positions[component] = position;
        }
    } else {
        const ComponentLabels list = m_installed.assignments().labels();
        for (std::size_t position = 0; position < list.size(); ++position) {
            job.positions[list[position].value] = position;
            if (list[position].locked)
                job.locked[list[position].value] = true;
        }
    }
    // The worker's copy, taken here so that edits made meanwhile do not reach it: the label
    // map's rows as runs, which is all the labelling reads.
    job.input = std::make_unique<ComponentLabelling::RunImage>(*image, m_threads);
    m_analysedMatrix = frame->matrix();

    m_threadData = std::make_shared<AnalysisResult>();
    const unsigned number = ++m_analysisCounter;
    m_expectedAnalysis = number;
    QVX_LOG_INFO("", "Analysis {}started, number {}", reanalysis ? "re" : "", number);

    m_runningThreads.fetch_add(1, std::memory_order_acq_rel);
    std::thread([this, number, result = m_threadData, job = std::move(job),
                 receiver = m_receiver.get(), running = &m_runningThreads]() mutable {
        Threading::setCurrentThreadName("Components");
        try {
            analyse(job, *result);
        } catch (const std::bad_alloc &) {
            result->failure = "There is not enough memory for the connected components analysis "
                              "of this label map.";
        } catch (const std::exception &error) {
            result->failure = error.what();
        }
        // The queued call's own hand-over happens inside Qt; the flag publishes the result in
        // a way that does not depend on how Qt posts the call.
        result->ready.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            receiver, [this, number] { analysisFinished(number); }, Qt::QueuedConnection);
        running->fetch_sub(1, std::memory_order_release);
    }).detach();

    if (!reanalysis)
        setStage(Stage::Analyzing);
    return number;
}

void ConnectedComponentsLogic::analysisFinished(unsigned number)
{
    if (!m_expectedAnalysis) {
        QVX_LOG_INFO("", "Not expecting an analysis, ignoring");
        return;
    }
    if (*m_expectedAnalysis != number) {
        QVX_LOG_INFO("", "Outdated analysis, ignoring");
        return;
    }
    const std::shared_ptr<AnalysisResult> result = std::move(m_threadData);
    if (!result || !result->ready.load(std::memory_order_acquire)) {
        QVX_LOG_ERROR("", "Analysis {} reported its end before its result", number);
        m_threadData = result;
        return;
    }
    m_expectedAnalysis.reset();
    recordLimits();
    signalAnalysisArrived(number);
    if (result->failure) {
        QVX_LOG_ERROR("", "Analysis {} failed: {}", number, *result->failure);
        backToIdle();
        signalAnalysisFailed(*result->failure);
        return;
    }
    QVX_LOG_INFO("", "Analysis {} finished, found {} components", number, result->count);
    if (result->count == 0) {
        backToIdle();
        return;
    }
    install(std::make_shared<SharedImage>(std::move(result->components), m_analysedMatrix),
            result->count, std::move(result->lockedAssignments));
}

void ConnectedComponentsLogic::install(std::shared_ptr<SharedImage> components, unsigned count,
                                       ComponentNumbering::NumberMap locked)
{
    m_installed.install(std::move(components), count, std::move(locked),
                        m_stage == Stage::Assigning);
    setStage(Stage::Assigning);
}

void ConnectedComponentsLogic::cancelAnalysis()
{
    if (m_stage == Stage::Analyzing) {
        backToIdle();
        return;
    }
    m_expectedAnalysis.reset();
    m_threadData.reset();
    signalAnalysisCancelled();
}

void ConnectedComponentsLogic::backToIdle()
{
    if (m_stage == Stage::Idle)
        return;
    // Also after a failed start from labels, which leaves the stage Analyzing.
    m_installed.clear();
    m_threadData.reset();
    m_expectedAnalysis.reset();
    setStage(Stage::Idle);
}

Utils::Expected<void, Error> ConnectedComponentsLogic::initFromLabels(const SharedImage &labelFrame)
{
    QVX_LOG_INFO("", "Initializing connected components from existing labels");
    setStage(Stage::Analyzing);
    const auto *source = labelFrame.mem()->as<uint8_t>();
    if (!source || source->descriptor().channels != 1) {
        QVX_LOG_ERROR("", "Labelmap is not 8bit");
        cancelAnalysis();
        return makeError(Error::Code::InvalidInput, "Labelmap is not 8bit");
    }
    std::unique_ptr<TypedImage<uint8_t>> copy = ComponentNumbering::copy(*source, m_threads);
    // Each value becomes a component in the order of the values; number 0 stays the
    // background's even when no voxel holds 0.
    std::array<bool, 256> present = ComponentNumbering::occurringValues(*copy, m_threads);
    if (std::find(present.begin(), present.end(), false) == present.end()) {
        cancelAnalysis();
        return makeError(Error::Code::Refused,
                         "The initialization generated more than 256 components. This is not "
                         "supported at the moment.");
    }
    const std::array<bool, 256> held = present;
    present[0] = true;
    const ComponentNumbering::Renumbering renumbering
        = ComponentNumbering::mapAndCompactComponents(*copy, {}, present, m_threads);

    ComponentNumbering::NumberMap locked;
    const ComponentLabels list = m_installed.assignments().labels();
    for (std::size_t position = 0; position < list.size(); ++position)
        if (list[position].locked && held[list[position].value])
            locked[renumbering.newNumber[list[position].value]] = uint8_t(position);
    unsigned count = 0;
    for (bool p : present)
        count += p;
    auto frame = std::make_shared<SharedImage>(std::move(copy), labelFrame.matrix());
    frame->setDirtyMem();
    install(std::move(frame), count, std::move(locked));
    return {};
}

}  // namespace Quarvex
