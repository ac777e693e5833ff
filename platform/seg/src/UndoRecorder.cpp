/*
 * Records undo levels of a label map as bricks and puts any of them back. The first level holds
 * its frames whole; a later one lists the bricks that differ, or a whole frame where the grid
 * changed, so a state is rebuilt by laying levels over one another from the front. The table
 * m_lastState describes the newest level, m_mapState what the map's images held at a known
 * version, and comparing versions spares reading untouched bricks. A large first capture runs on a
 * worker, and the methods here join it before they rely on its result. No lock is taken: joining
 * is the hand-over.
 */
#include "UndoBricks.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Data/DataComponentBase.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Seg/UndoRecorder.h>
#include <Quarvex/Seg/UndoSerializer.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace Quarvex::Seg {

namespace internal {

/// A first level whose large frames are captured on a worker. The worker owns everything in
/// here but `worker` until it is joined; the recorder's thread then takes the result over.
struct PendingCapture
{
    // One deferred frame. The version is the one read when the frame was shared, so writes made to
    // the image while the worker runs show up later as changes since that version.
    struct Frame
    {
        size_t delta = 0;  // index of the frame's entry in data->frames
        BrickLayout layout;
        std::shared_ptr<const SharedImage> share;  // the pixels at `version`; dropped when read
        std::weak_ptr<SharedImage> image;
        uint64_t version = 0;
    };
    std::vector<Frame> frames;
    std::shared_ptr<UndoLevelData> data;
    UndoLevel level;  // name, time stamp and frames; `data` is set once the bricks are known
    UndoSerializer *serializer = nullptr;
    std::atomic<bool> cancelled{false};
    std::string error;  // set by the worker when the capture failed
    std::thread worker;

    // Thread body: captures every deferred frame whole, then stores the finished level. It touches
    // no member of the recorder; finishPendingCapture() copies the result into the recorder's
    // tables after the join.
    void run()
    {
        try {
            for (Frame &frame : frames) {
                // Cancelling takes effect between frames, so a join after it waits for at most the
                // frame in progress. The result is then incomplete, which is acceptable because
                // the only canceller is the recorder's destructor.
                if (cancelled.load(std::memory_order_relaxed))
                    return;
                std::vector<uint32_t> all(frame.layout.brickCount());
                for (uint32_t b = 0; b < all.size(); ++b)
                    all[b] = b;
                std::vector<ChunkPtr> bricks;
                captureBricks(*frame.share->mem(), frame.layout, all, nullptr, bricks);
                // The owner's next write no longer needs to copy the frame.
                frame.share.reset();
                // The entry was appended by record() with its frame, layout and full flag set but
                // no bricks. The list of frames no longer grows once the worker starts, so the
                // index stays valid.
                UndoFrameDelta &delta = data->frames[frame.delta];
                for (uint32_t b = 0; b < all.size(); ++b)
                    delta.bricks.emplace_back(b, std::move(bricks[b]));
            }
        } catch (const std::exception &e) {
            // An exception leaving a thread function would end the process, so the message is kept
            // for finishPendingCapture() to log. The shares are dropped here too, or the images
            // would stay shared until the join.
            error = e.what();
            for (Frame &frame : frames)
                frame.share.reset();
            return;
        }
        size_t entries = 0;
        for (const UndoFrameDelta &delta : data->frames)
            entries += delta.bricks.size();
        // The count that record() made before the thread started covered only the frames it
        // captured itself, so the loop adds nothing twice: that count left the deferred entries
        // out because they were still empty.
        data->recordBytes += entries * sizeof(std::pair<uint32_t, ChunkPtr>);
        // The copy gets its data here because `level` was handed over without it. Writing on this
        // thread also keeps the disk work of a large level off the caller.
        if (serializer && !cancelled.load(std::memory_order_relaxed)) {
            UndoLevel stored = level;
            stored.data = data;
            serializer->writeLevel(stored);
        }
    }
};

}  // namespace internal

using namespace internal;

namespace {

using FrameStates = std::vector<std::shared_ptr<UndoFrameState>>;

// A first capture of frames not known to be zero runs on a worker from this size on: below it,
// hashing on the calling thread takes a few milliseconds.
constexpr size_t kDeferredCaptureBytes = 8u << 20;

// The state of every frame at level `index`: the first level's frames with the bricks of every
// later level up to `index` laid over them.
FrameStates statesAt(const std::vector<UndoLevel> &levels, size_t index)
{
    // Laid over in place: one copy of each frame's table, then only the listed bricks.
    std::vector<std::unique_ptr<UndoFrameState>> work;
    // Every level up to `index` needs its data, so a pending capture has to be finished before
    // this is called. With no levels the result is empty. Example: bricks A B C at level 0 and
    // brick 1 = D at level 1 give A D C for index 1.
    for (size_t i = 0; i <= index && i < levels.size(); ++i) {
        for (const UndoFrameDelta &delta : levels[i].data->frames) {
            if (work.size() <= delta.frame)
                work.resize(delta.frame + 1);
            auto &state = work[delta.frame];
            // A full delta, a frame seen for the first time or a changed grid starts a new table
            // of null entries, since brick numbers of one layout mean nothing in another. Such a
            // delta must list every brick, or nulls remain.
            if (delta.full || !state || state->layout != delta.layout) {
                state = std::make_unique<UndoFrameState>();
                state->layout = delta.layout;
                state->bricks.assign(delta.layout.brickCount(), nullptr);
            }
            for (const auto &[brick, chunk] : delta.bricks)
                state->bricks[brick] = chunk;
        }
    }
    // Frames that no level mentions stay null, and callers test for that. The tables carry bricks
    // and layout only; image and version are filled in by whoever knows what the map holds.
    FrameStates states(work.size());
    for (size_t f = 0; f < work.size(); ++f) {
        if (work[f])
            states[f] = std::move(work[f]);
    }
    return states;
}

// Bricks of the frame whose content the recorder does not know: those written since the state
// it knows (all of them when it knows none or a writer named no box).
std::vector<char> unknownBricks(const std::shared_ptr<SharedImage> &image,
                                const UndoFrameState *known, const BrickLayout &layout)
{
    const size_t count = layout.brickCount();
    // The image object itself has to be the same: a replaced image may carry a version number that
    // equals the old one by chance. The weak pointer also yields null once the old image is gone,
    // which differs from the live one.
    if (!known || known->layout != layout || known->image.lock() != image)
        return std::vector<char>(count, 1);
    std::vector<char> unknown(count, 0);
    if (image->memVersion() == known->version)
        return unknown;
    const auto box = image->changedRegionSince(known->version);
    if (!box)
        return std::vector<char>(count, 1);
    // An empty box leaves every brick known even though the version moved on. Otherwise each brick
    // the box touches is marked, including those it covers only in part.
    if (!box->empty()) {
        const int lower[3] = {box->lower.x(), box->lower.y(), box->lower.z()};
        const int upper[3] = {box->upper.x(), box->upper.y(), box->upper.z()};
        for (uint32_t brick : layout.bricksIn(lower, upper))
            unknown[brick] = 1;
    }
    return unknown;
}

// Memory of the brick tables alone. The chunks they point to are shared between tables and levels
// and are counted through the account instead, so they are not added once per table.
uint64_t tableBytes(const FrameStates &states)
{
    uint64_t bytes = 0;
    for (const auto &state : states) {
        if (state)
            bytes += sizeof(UndoFrameState) + state->bricks.size() * sizeof(ChunkPtr);
    }
    return bytes;
}

}  // namespace

UndoRecorder::UndoRecorder(SharedImageSet &labelMap, uint64_t budgetBytes,
                           std::vector<std::string> componentIds)
    : m_labelMap(labelMap)
    , m_budget(budgetBytes)
    , m_componentIds(std::move(componentIds))
    , m_account(std::make_shared<UndoAccount>())
{
}

// A joinable std::thread must not be destroyed, so the worker is cancelled and then joined. Its
// raw serializer pointer also requires that it ends before the members go.
UndoRecorder::~UndoRecorder()
{
    if (m_pending) {
        m_pending->cancelled = true;
        m_pending->worker.join();
    }
}

// Joins the worker, if there is one, and enters its bricks into both tables and the first level.
// Returns false only when that capture failed, and then no level is left; the next record starts
// over as a first level.
bool UndoRecorder::finishPendingCapture()
{
    if (!m_pending)
        return true;
    // Moving the job out first clears m_pending, so a later call returns at once instead of
    // joining the same thread twice.
    const std::unique_ptr<PendingCapture> pending = std::move(m_pending);
    pending->worker.join();
    if (!pending->error.empty()) {
        // Only the first level can be pending: every other member finishes it first.
        QVX_LOG_WARN("Seg.Undo", "Could not record the undo level \"{}\": {}", pending->level.name,
                     pending->error);
        // Frames known to be zero were already entered into the tables by record(), so these are
        // emptied together with the level.
        m_levels.clear();
        m_lastState.clear();
        m_mapState.clear();
        return false;
    }
    for (const PendingCapture::Frame &frame : pending->frames) {
        const UndoFrameDelta &delta = pending->data->frames[frame.delta];
        auto state = std::make_shared<UndoFrameState>();
        state->layout = frame.layout;
        state->bricks.reserve(delta.bricks.size());
        for (const auto &brick : delta.bricks) {
            // Bricks join the account here and not on the worker, which leaves the accounting of
            // deferred frames to the recorder's thread.
            brick.second->adopt(m_account);
            state->bricks.push_back(brick.second);
        }
        m_lastState[delta.frame] = state;
        // Two separate tables with the same bricks: restoring replaces the map's one while the
        // newest level's has to stay as it is.
        auto mapState = std::make_shared<UndoFrameState>(*state);
        mapState->image = frame.image;
        // The version from the time of sharing, not the current one. If the image went from
        // version 7 to 9 during the capture, the next record asks for the changes since 7.
        mapState->version = frame.version;
        m_mapState[delta.frame] = std::move(mapState);
    }
    // Until this line the first level was listed with null data, which is why the list must not be
    // read before the join.
    m_levels.front().data = pending->data;
    return true;
}

// Logically const: waiting completes a level that already counts as recorded. The reference can
// turn out to be an empty list if the deferred capture failed.
const std::vector<UndoLevel> &UndoRecorder::levels() const
{
    const_cast<UndoRecorder *>(this)->finishPendingCapture();
    return m_levels;
}

UndoSerializer *UndoRecorder::serializer() const
{
    // The worker may still be writing the first level through it.
    const_cast<UndoRecorder *>(this)->finishPendingCapture();
    return m_serializer.get();
}

// The current serializer is replaced only when the new folder could be prepared; on failure it
// stays in use.
bool UndoRecorder::setupSerializer(const std::string &folder)
{
    auto serializer = std::make_unique<UndoSerializer>(folder);
    if (!serializer->prepareFolder())
        return false;
    setupSerializer(std::move(serializer));
    return true;
}

void UndoRecorder::setupSerializer(std::unique_ptr<UndoSerializer> serializer)
{
    // The worker holds a raw pointer to the old serializer, so it has to end before the assignment
    // below destroys that object.
    finishPendingCapture();
    m_serializer = std::move(serializer);
    if (m_serializer)
        m_serializer->prepareFolder();
}

bool UndoRecorder::recordUndoLevel(const std::string &name, int64_t timestamp)
{
    return record(name, timestamp, {});
}

// Takes the frames that may have changed. An empty list means the whole map, as in the overload
// without frames.
bool UndoRecorder::recordUndoLevel(const std::string &name, int64_t timestamp,
                                   const std::vector<uint64_t> &frames)
{
    return record(name, timestamp, frames);
}

// Compares the map with the newest level and appends a level with the differences. The bricks to
// read are narrowed down with m_mapState, then compared with m_lastState. Returns false for a map
// without frames or when the capture throws; the level list is then unchanged apart from what
// finishing an earlier capture did.
bool UndoRecorder::record(const std::string &name, int64_t timestamp, std::vector<uint64_t> frames)
{
    finishPendingCapture();
    const size_t frameCount = size_t(m_labelMap.size());
    if (frameCount == 0)
        return false;
    const bool first = m_levels.empty();
    // With 6 frames, {5, 2, 2, 9} becomes {2, 5}: out of range goes first, then sorting puts
    // duplicates side by side for unique(). If nothing remains, as for {9}, the level covers the
    // whole map.
    frames.erase(
        std::remove_if(frames.begin(), frames.end(), [&](uint64_t f) { return f >= frameCount; }),
        frames.end());
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    // The first level has to hold every frame, whatever the caller named, because later levels are
    // laid over it.
    const bool whole = first || frames.empty();
    std::vector<uint64_t> captured = frames;
    if (whole) {
        captured.resize(frameCount);
        for (size_t f = 0; f < frameCount; ++f)
            captured[f] = f;
    }

    auto data = std::make_shared<UndoLevelData>();
    data->full = first;
    // With a serializer the number comes from its counter, which starts past the files in the
    // folder. Without one it continues from the newest level: after 6 comes 7.
    data->sequence = m_serializer ? m_serializer->nextSequence()
                                  : (first ? 0 : m_levels.back().data->sequence + 1);
    // The parent names the level this one is laid over. The serializer follows these links to
    // rebuild the chain, so gaps in the numbering do no harm.
    if (!first)
        data->parent = m_levels.back().data->sequence;
    if (m_lastState.size() < frameCount)
        m_lastState.resize(frameCount);
    if (m_mapState.size() < frameCount)
        m_mapState.resize(frameCount);

    // A first capture of much more than a brush stroke's bricks runs on a worker, apart from
    // the frames known to be zero.
    bool defer = false;
    // Only a first level is deferred; later ones need their bricks at once to be compared with the
    // newest level. Two non-zero frames of 5 MiB make 10 MiB, above the limit of 8, so both go to
    // the worker, while frames known to be zero add nothing.
    if (first) {
        size_t bytes = 0;
        for (uint64_t f : captured) {
            const std::shared_ptr<SharedImage> image = m_labelMap.getShared(int(f));
            if (!image->isKnownZero())
                bytes += static_cast<const SharedImage &>(*image).mem()->byteSize();
        }
        defer = bytes >= kDeferredCaptureBytes;
    }
    auto pending = std::make_unique<PendingCapture>();

    try {
        for (uint64_t f : captured) {
            const std::shared_ptr<SharedImage> image = m_labelMap.getShared(int(f));
            // The cast selects the const mem(), the one for reading; restoreUndoLevel() writes
            // through the other.
            const MemImage &mem = *static_cast<const SharedImage &>(*image).mem();
            const BrickLayout layout = BrickLayout::of(mem.descriptor());
            // Read before the capture and stored with the table, so a write that comes later
            // always counts as a change since this version.
            const uint64_t version = image->memVersion();
            // Null means there is nothing to compare with: the first level, a frame new since the
            // last one, or a grid that changed. The delta then lists the whole frame.
            const UndoFrameState *base = first ? nullptr : m_lastState[f].get();
            if (base && base->layout != layout)
                base = nullptr;
            const UndoFrameState *known = m_mapState[f].get();

            auto state = std::make_shared<UndoFrameState>();
            state->layout = layout;
            UndoFrameDelta delta;
            delta.frame = f;
            delta.layout = layout;
            delta.full = !base;
            const bool zero = image->isKnownZero();
            // The delta is appended now, without bricks, so the frames keep their order; the
            // worker fills it by index. Both tables for this frame are set when the capture is
            // finished.
            if (!base && defer && !zero) {
                PendingCapture::Frame frame;
                frame.delta = data->frames.size();
                frame.layout = layout;
                frame.share = image->share();
                frame.image = image;
                frame.version = version;
                pending->frames.push_back(std::move(frame));
                data->frames.push_back(std::move(delta));
                continue;
            }
            if (!base) {
                std::vector<uint32_t> all(layout.brickCount());
                for (uint32_t b = 0; b < all.size(); ++b)
                    all[b] = b;
                if (zero)
                    captureZeroBricks(layout, all, nullptr, state->bricks);
                else
                    captureBricks(mem, layout, all, nullptr, state->bricks);
                for (uint32_t b = 0; b < all.size(); ++b)
                    delta.bricks.emplace_back(b, state->bricks[b]);
            } else {
                // Starts from the newest level's bricks and replaces those that differ. The copy
                // shares the chunks, so unchanged bricks cost a pointer each.
                state->bricks = base->bricks;
                const std::vector<char> unknown = unknownBricks(image, known, layout);
                std::vector<uint32_t> toCapture;
                for (uint32_t b = 0; b < state->bricks.size(); ++b) {
                    // Unknown bricks have to be read from the image. For the others `known` is not
                    // null, since unknownBricks() marks everything when there is no known state.
                    if (unknown[b]) {
                        toCapture.push_back(b);
                    } else if (known->bricks[b] != base->bricks[b]) {
                        // The map holds another level's brick here (after a restore).
                        if (known->bricks[b]->hash != base->bricks[b]->hash) {
                            state->bricks[b] = known->bricks[b];
                            delta.bricks.emplace_back(b, known->bricks[b]);
                        }
                    }
                }
                // Hides the outer list of frames within this block. Its entries run parallel to
                // toCapture, not to the brick numbers.
                std::vector<ChunkPtr> captured;
                if (zero)
                    captureZeroBricks(layout, toCapture, &base->bricks, captured);
                else
                    captureBricks(mem, layout, toCapture, &base->bricks, captured);
                for (size_t i = 0; i < toCapture.size(); ++i) {
                    const uint32_t b = toCapture[i];
                    // A pointer comparison: when the capture handed back the base's own chunk, the
                    // brick is unchanged and stays out of the delta.
                    if (captured[i] != base->bricks[b]) {
                        state->bricks[b] = captured[i];
                        delta.bricks.emplace_back(b, captured[i]);
                    }
                }
                // Bricks taken over from the map's table were appended before the captured ones,
                // so the two runs are brought into brick order.
                std::sort(delta.bricks.begin(), delta.bricks.end(),
                          [](const auto &a, const auto &b) { return a.first < b.first; });
            }
            for (const auto &brick : delta.bricks)
                brick.second->adopt(m_account);
            data->frames.push_back(std::move(delta));
            m_lastState[f] = state;
            auto mapState = std::make_shared<UndoFrameState>(*state);
            mapState->image = image;
            mapState->version = version;
            m_mapState[f] = std::move(mapState);
        }
    } catch (const std::exception &e) {
        QVX_LOG_WARN("Seg.Undo", "Could not record the undo level \"{}\": {}", name, e.what());
        // Frames handled before the exception already have tables of the failed level. The newest
        // level's are rebuilt from the list, and with no map state the next record reads every
        // brick again.
        m_lastState = statesAt(m_levels, m_levels.empty() ? 0 : m_levels.size() - 1);
        m_mapState.clear();
        return false;
    }

    // Every level stores the state of all tracked components, not differences. A component the map
    // lacks is stored without a state, which tells a restore to remove it.
    for (const std::string &id : m_componentIds) {
        UndoComponentState component;
        component.id = id;
        if (const DataComponentBase *c = m_labelMap.components().getById(id)) {
            component.state = Properties(id);
            c->configuration(&*component.state);
        }
        data->components.push_back(std::move(component));
    }
    size_t entries = 0;
    for (const UndoFrameDelta &delta : data->frames)
        entries += delta.bricks.size();
    data->recordBytes = sizeof(UndoLevelData) + sizeof(UndoLevel) + name.size()
                        + entries * sizeof(std::pair<uint32_t, ChunkPtr>)
                        + data->components.size() * 256;

    UndoLevel level;
    level.name = name;
    level.timestamp = timestamp;
    // An empty list stands for the whole map, also when a first level was asked for with only some
    // frames.
    level.frames = whole ? std::vector<uint64_t>() : frames;
    if (!pending->frames.empty()) {
        // The level is complete, and stored, once the worker has captured the deferred frames.
        pending->level = level;
        pending->data = std::move(data);
        pending->serializer = m_serializer.get();
        // The raw pointer stays valid when the unique_ptr moves into m_pending, because the job
        // itself does not move. Everything the worker reads is set before the thread starts.
        PendingCapture *job = pending.get();
        pending->worker = std::thread([job] { job->run(); });
        m_pending = std::move(pending);
        // Listed without data so that the level counts at once. The budget needs no check here, as
        // a single level is never merged.
        m_levels.push_back(std::move(level));
        return true;
    }
    level.data = std::move(data);
    m_levels.push_back(std::move(level));
    if (m_serializer)
        m_serializer->writeLevel(m_levels.back());
    enforceBudget();
    return true;
}

// Shrinks the history from its oldest end: the first two levels become one until the size fits. At
// least two levels remain, so one undo step survives even a budget that is too small for it.
void UndoRecorder::enforceBudget()
{
    while (m_levels.size() >= 3 && currentSize() > m_budget) {
        // The first level takes the second one's state, name and time stamp, whole.
        const FrameStates merged = statesAt(m_levels, 1);
        auto data = std::make_shared<UndoLevelData>();
        const UndoLevel &second = m_levels[1];
        // Keeping the second level's number keeps the third level's parent link valid. For levels
        // 4, 5 and 6 the result is 5 and 6, where 5 is now full and has no parent.
        data->sequence = second.data->sequence;
        data->full = true;
        data->components = second.data->components;
        size_t entries = 0;
        for (size_t f = 0; f < merged.size(); ++f) {
            if (!merged[f])
                continue;
            UndoFrameDelta delta;
            delta.frame = f;
            delta.layout = merged[f]->layout;
            delta.full = true;
            for (uint32_t b = 0; b < merged[f]->bricks.size(); ++b)
                delta.bricks.emplace_back(b, merged[f]->bricks[b]);
            entries += delta.bricks.size();
            data->frames.push_back(std::move(delta));
        }
        data->recordBytes = sizeof(UndoLevelData) + sizeof(UndoLevel) + second.name.size()
                            + entries * sizeof(std::pair<uint32_t, ChunkPtr>)
                            + data->components.size() * 256;
        UndoLevel level;
        level.name = second.name;
        level.timestamp = second.timestamp;
        level.data = std::move(data);
        // A copy, because the slot is overwritten next and the file name needs the old time stamp
        // and sequence.
        const UndoLevel old = m_levels[0];
        m_levels[0] = std::move(level);
        m_levels.erase(m_levels.begin() + 1);
        if (m_serializer) {
            // The merged level replaces the second level's file in one rename, so the chain on
            // disk stays whole; only then the old first level's file goes.
            if (m_serializer->writeLevel(m_levels[0]))
                m_serializer->deleteFilesAsync({UndoSerializer::fileName(old)});
        }
    }
}

// Drops the levels newer than `index`, as is needed when a new edit follows an undo. Nothing
// happens when there are none.
void UndoRecorder::deleteLevelsAfter(size_t index)
{
    finishPendingCapture();
    if (index + 1 >= m_levels.size())
        return;
    // The names are built from the levels, so they are collected before the levels are erased.
    std::vector<std::string> files;
    for (size_t i = index + 1; i < m_levels.size(); ++i)
        files.push_back(UndoSerializer::fileName(m_levels[i]));
    m_levels.erase(m_levels.begin() + long(index) + 1, m_levels.end());
    // The newest level is another one now, so its table is rebuilt. The map's table stays, since
    // no pixel changed.
    m_lastState = statesAt(m_levels, index);
    if (m_serializer)
        m_serializer->deleteFilesAsync(std::move(files));
}

// Puts the map and the tracked components into the state of level `index` and returns the frame to
// show, or -1 when there is no such level. Levels and m_lastState stay as they are, so redo
// remains possible.
int UndoRecorder::restoreUndoLevel(size_t index)
{
    finishPendingCapture();
    if (index >= m_levels.size())
        return -1;
    const FrameStates targets = statesAt(m_levels, index);
    if (m_mapState.size() < targets.size())
        m_mapState.resize(targets.size());
    for (size_t f = 0; f < targets.size(); ++f) {
        const auto &target = targets[f];
        if (!target)
            continue;
        const std::shared_ptr<SharedImage> image = m_labelMap.getShared(int(f));
        if (!image) {
            QVX_LOG_WARN("Seg.Undo", "The label map no longer has frame {}; it is not restored", f);
            continue;
        }
        const BrickLayout current = BrickLayout::of(image->descriptor());
        std::vector<std::pair<uint32_t, ChunkPtr>> writes;
        if (current != target->layout) {
            // Another grid: a new buffer of the recorded one, every brick written.
            ImageDescriptor descriptor = image->descriptor();
            descriptor.pixelType = target->layout.pixelType;
            descriptor.width = target->layout.width;
            descriptor.height = target->layout.height;
            descriptor.slices = target->layout.slices;
            descriptor.channels = target->layout.channels;
            // The buffer can start uninitialized because the target's table lists every brick of
            // the frame.
            auto mem = MemImage::createUninitialized(descriptor);
            for (uint32_t b = 0; b < target->bricks.size(); ++b)
                writes.emplace_back(b, target->bricks[b]);
            writeBricks(*mem, target->layout, writes);
            image->update(std::move(mem));
        } else {
            // Known bricks are compared by stored hash alone; only the unknown ones are hashed
            // from the pixels. A known brick equal to the target costs no access to the image.
            const UndoFrameState *known = m_mapState[f].get();
            const std::vector<char> unknown = unknownBricks(image, known, current);
            std::vector<uint32_t> toHash;
            for (uint32_t b = 0; b < target->bricks.size(); ++b) {
                if (unknown[b])
                    toHash.push_back(b);
                else if (known->bricks[b]->hash != target->bricks[b]->hash)
                    writes.emplace_back(b, target->bricks[b]);
            }
            std::vector<BrickHash> hashes;
            if (image->isKnownZero())
                hashZeroBricks(current, toHash, hashes);
            else
                hashBricks(*static_cast<const SharedImage &>(*image).mem(), current, toHash,
                           hashes);
            // Only bricks that really differ are written. An image that already matches is not
            // touched at all.
            for (size_t i = 0; i < toHash.size(); ++i) {
                if (hashes[i] != target->bricks[toHash[i]]->hash)
                    writes.emplace_back(toHash[i], target->bricks[toHash[i]]);
            }
            if (!writes.empty() && !writeBricks(*image->mem(), current, writes))
                QVX_LOG_WARN("Seg.Undo", "A stored brick of frame {} is damaged", f);
        }
        auto mapState = std::make_shared<UndoFrameState>(*target);
        mapState->image = image;
        // Read after the writes, so that the restore itself does not count as a change when the
        // next level is recorded.
        mapState->version = image->memVersion();
        m_mapState[f] = std::move(mapState);
    }

    // Components come from this one level and need no walk over earlier ones. A stored state
    // configures the existing component or creates a missing one; no state removes it.
    for (const UndoComponentState &component : m_levels[index].data->components) {
        DataComponentList &list = m_labelMap.components();
        DataComponentBase *existing = list.getById(component.id);
        if (!component.state) {
            if (existing)
                list.remove(existing);
        } else if (existing) {
            existing->configure(&*component.state);
        } else {
            list.add(DataComponentFactory::get().restore(component.id, *component.state));
        }
    }

    // A level limited to frames {2, 5} gives 2. One for the whole map gives the focused frame, or
    // 0 when none has the focus.
    const UndoLevel &level = m_levels[index];
    if (level.frames.empty())
        return m_labelMap.selection().focus() >= 0 ? m_labelMap.selection().focus() : 0;
    return int(level.frames.front());
}

// Takes over a stored history, oldest level first. It returns false and keeps the current list
// when the new one is empty, does not start with a full level or has a level without data.
bool UndoRecorder::setLevels(std::vector<UndoLevel> levels)
{
    finishPendingCapture();
    if (levels.empty() || !levels.front().data || !levels.front().data->full)
        return false;
    for (const UndoLevel &level : levels) {
        if (!level.data)
            return false;
        for (const UndoFrameDelta &delta : level.data->frames) {
            for (const auto &brick : delta.bricks)
                brick.second->adopt(m_account);
        }
    }
    m_levels = std::move(levels);
    m_lastState = statesAt(m_levels, m_levels.size() - 1);
    // Nothing is known about how the map's pixels relate to these levels, so the next restore or
    // record reads every brick.
    m_mapState.clear();
    enforceBudget();
    return true;
}

// Sums the accounted chunks, each level's own records and both sets of tables. Chunks shared by
// several levels are covered by the account, not by recordBytes. A negative account counts as
// zero, since the sum is unsigned.
uint64_t UndoRecorder::currentSize() const
{
    const_cast<UndoRecorder *>(this)->finishPendingCapture();
    uint64_t bytes = uint64_t(std::max<int64_t>(m_account->bytes.load(), 0));
    for (const UndoLevel &level : m_levels)
        bytes += level.data->recordBytes;
    return bytes + tableBytes(m_lastState) + tableBytes(m_mapState);
}

void UndoRecorder::deleteUndoFilesAsync(const std::vector<std::string> &timestamps,
                                        bool removeEmptyFolder)
{
    // The worker may be about to write a file with one of these time stamps, so it is joined
    // before the folder is listed.
    finishPendingCapture();
    if (m_serializer)
        m_serializer->deleteLevelFilesAsync(timestamps, removeEmptyFolder);
}

}  // namespace Quarvex::Seg
