/*
 * Stores each undo level as one file and rebuilds the chain of levels from a folder. A file holds
 * a magic, the size and text of a header, the bricks in header order and a checksum over all of
 * that. Its name carries time stamp and sequence number, so files can be listed, numbered and
 * deleted without being opened. Levels refer to their parent by sequence, and restoreUndoStack()
 * follows these links from the newest level back to a full one. Reading rejects a file as a whole
 * at the first inconsistency, and deletions go to a background task.
 */
#include "UndoBricks.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Seg/UndoSerializer.h>

#define XXH_INLINE_ALL
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace Quarvex::Seg::internal {

namespace {

// The first eight bytes of every level file. They are covered by the checksum, and a reader
// compares them before anything else.
constexpr char kMagic[8] = {'Q', 'V', 'X', 'U', 'N', 'D', 'O', '1'};
constexpr const char *kSuffix = ".undo";
// Bounds of what a reader accepts before it allocates anything.
constexpr uint64_t kMaxHeaderBytes = 64u << 20;
// The raw size is read from the file, so it is checked against this and against the layout's own
// maximum before a chunk is made.
constexpr uint32_t kMaxBrickBytes = 64u << 20;

// Appends the bytes of the value as they lie in memory, without padding or conversion. The width
// in the file is that of T, so the type passed here has to match the one Reader::get() is called
// with.
template <class T> void put(std::vector<uint8_t> &out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// Counterpart of put(): reads values in the same order from a buffer it does not own. `at` must
// never pass `size`, because the remaining length is an unsigned difference and would wrap around.
struct Reader
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    template <class T> bool get(T &value)
    {
        // A value that does not fit is refused without moving the position or touching `value`.
        if (size - at < sizeof(T))
            return false;
        std::memcpy(&value, data + at, sizeof(T));
        at += sizeof(T);
        return true;
    }
};

// Describes everything but the brick contents. The frames are listed in the order in which
// writeLevel() appends their bricks, and the brick count per frame is all that tells a reader
// where the next frame begins.
Properties header(const UndoLevel &level)
{
    const UndoLevelData &data = *level.data;
    Properties p("UndoLevel");
    p.setParam("name", level.name);
    p.setParam("timestamp", level.timestamp);
    p.setParam("frames", level.frames);
    p.setParam("sequence", data.sequence);
    // A full level has no parent, and then the entry is left out; readLevel() accepts a missing
    // parent only for a full level.
    if (data.parent)
        p.setParam("parent", *data.parent);
    p.setParam("full", data.full);
    for (const UndoFrameDelta &frame : data.frames) {
        Properties *f = p.addSubProperties("frame");
        f->setParam("index", frame.frame);
        f->setParam("full", frame.full);
        f->setParam("pixelType", int(frame.layout.pixelType));
        f->setParam("width", frame.layout.width);
        f->setParam("height", frame.layout.height);
        f->setParam("slices", frame.layout.slices);
        f->setParam("channels", frame.layout.channels);
        f->setParam("bricks", uint64_t(frame.bricks.size()));
    }
    Properties *components = p.addSubProperties("components");
    for (const UndoComponentState &component : data.components) {
        Properties *c = components->addSubProperties("component");
        c->setParam("id", component.id);
        // The missing "state" entry is how the file says that the component did not exist, as
        // opposed to one with an empty state.
        if (component.state)
            c->addSubProperties("state")->copyFrom(*component.state);
    }
    return p;
}

std::optional<BrickLayout> layoutFrom(const Properties &f)
{
    int type = 0, width = 0, height = 0, slices = 0, channels = 0;
    if (!f.param("pixelType", type) || !f.param("width", width) || !f.param("height", height)
        || !f.param("slices", slices) || !f.param("channels", channels))
        return std::nullopt;
    // Checked before the layout is computed: a pixel type without a size or a dimension of zero or
    // less has no bricks to count.
    if (pixelTypeSize(PixelType(type)) == 0 || width <= 0 || height <= 0 || slices <= 0
        || channels <= 0)
        return std::nullopt;
    return BrickLayout::of(PixelType(type), width, height, slices, channels);
}

// Reads one level file; nothing when it is not a complete, intact level file.
std::optional<UndoLevel> readLevel(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // The shortest possible file has 8 bytes each of magic, header size and checksum, 24 in all.
    // This also keeps the subtraction below from wrapping.
    if (bytes.size() < sizeof(kMagic) + 8 + 8
        || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
        return std::nullopt;
    const size_t body = bytes.size() - 8;
    uint64_t checksum = 0;
    std::memcpy(&checksum, bytes.data() + body, 8);
    // Verified before any field is interpreted, so a truncated or altered file is normally refused
    // here. The checks further down bound sizes and indexes on their own all the same.
    if (XXH3_64bits(bytes.data(), body) != checksum)
        return std::nullopt;

    // The reader ends at `body`, so the checksum is never taken for brick data, and it starts
    // behind the magic.
    Reader r{bytes.data(), body, sizeof(kMagic)};
    uint64_t headerSize = 0;
    if (!r.get(headerSize) || headerSize > kMaxHeaderBytes || headerSize > body - r.at)
        return std::nullopt;
    const auto p = PropertiesIO::loadFromString(
        std::string_view(reinterpret_cast<const char *>(bytes.data() + r.at), headerSize));
    r.at += headerSize;
    if (!p)
        return std::nullopt;

    UndoLevel level;
    auto data = std::make_shared<UndoLevelData>();
    if (!p->param("name", level.name) || !p->param("timestamp", level.timestamp)
        || !p->param("sequence", data->sequence) || !p->param("full", data->full))
        return std::nullopt;
    // Optional: a level without this entry covers the whole map.
    p->param("frames", level.frames);
    uint64_t parent = 0;
    if (p->param("parent", parent))
        data->parent = parent;
    // Later code dereferences the parent of every level that is not full, which relies on this
    // check.
    if (!data->full && !data->parent)
        return std::nullopt;

    // The header entries and the brick data advance together: each frame entry takes `count`
    // bricks from the reader. The count is limited by the layout before memory is reserved for it.
    for (const Properties *f : p->subPropertiesList("frame")) {
        UndoFrameDelta frame;
        uint64_t count = 0;
        const auto layout = layoutFrom(*f);
        if (!layout || !f->param("index", frame.frame) || !f->param("full", frame.full)
            || !f->param("bricks", count) || count > layout->brickCount())
            return std::nullopt;
        frame.layout = *layout;
        frame.bricks.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t brick = 0, rawSize = 0, packedSize = 0;
            BrickHash hash;
            // Every brick starts with 28 bytes: number, raw size and packed size of 4 each, then
            // two hash halves of 8. The packed size is compared with what is left in the body
            // before the copy below.
            if (!r.get(brick) || !r.get(rawSize) || !r.get(packedSize) || !r.get(hash.low)
                || !r.get(hash.high) || brick >= layout->brickCount() || rawSize > kMaxBrickBytes
                || rawSize > layout->maxBrickBytes() || packedSize > body - r.at)
                return std::nullopt;
            std::vector<uint8_t> packed(bytes.begin() + long(r.at),
                                        bytes.begin() + long(r.at + packedSize));
            r.at += packedSize;
            ChunkPtr chunk = chunkFromStored(std::move(packed), rawSize, hash);
            if (!chunk)
                return std::nullopt;
            frame.bricks.emplace_back(brick, std::move(chunk));
        }
        // A full frame replaces the whole table, so a shorter list would leave entries without a
        // brick.
        if (frame.full && frame.bricks.size() != layout->brickCount())
            return std::nullopt;
        data->frames.push_back(std::move(frame));
    }
    // A full level begins a chain, so there is no earlier level from which a partial frame could
    // take its other bricks.
    if (data->full
        && std::any_of(data->frames.begin(), data->frames.end(),
                       [](const UndoFrameDelta &f) { return !f.full; }))
        return std::nullopt;
    if (const Properties *components = p->subProperties("components")) {
        for (const Properties *c : components->subPropertiesList("component")) {
            UndoComponentState state;
            if (!c->param("id", state.id))
                return std::nullopt;
            if (const Properties *stored = c->subProperties("state")) {
                state.state = Properties(state.id);
                state.state->copyFrom(*stored);
            }
            data->components.push_back(std::move(state));
        }
    }
    // Uses the size of the stored header as the measure for the level's records; the chunks are
    // counted elsewhere.
    data->recordBytes = sizeof(UndoLevelData) + headerSize;
    level.data = std::move(data);
    return level;
}

// "<timestamp>.<sequence>.undo" → sequence.
std::optional<uint64_t> sequenceOf(const std::string &name)
{
    // The length is tested first, so that the position passed to compare() cannot wrap. A name
    // that is only the suffix is refused too.
    if (name.size() <= std::strlen(kSuffix)
        || name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0)
        return std::nullopt;
    const std::string stem = name.substr(0, name.size() - std::strlen(kSuffix));
    // Splits at the first dot. In "17.3.undo" the stem "17.3" gives 17 and 3; a second dot in the
    // stem lands in the sequence part and fails the digit test.
    const size_t dot = stem.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == stem.size())
        return std::nullopt;
    const std::string ts = stem.substr(0, dot), seq = stem.substr(dot + 1);
    // Time stamps are signed, so one leading minus is allowed: "-5.3.undo" is accepted. A sequence
    // has to be digits only.
    const auto digits = [](const std::string &s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })
               || (s.size() > 1 && s[0] == '-' && std::all_of(s.begin() + 1, s.end(), [](char c) {
                       return c >= '0' && c <= '9';
                   }));
    };
    if (!digits(ts)
        || !std::all_of(seq.begin(), seq.end(), [](char c) { return c >= '0' && c <= '9'; })
        || seq.size() > 19)
        return std::nullopt;
    // At most 19 digits get here, and the largest such number is below 2^64, so the conversion
    // cannot overflow.
    return std::stoull(seq);
}

// Lists by name only; the contents are not checked. A missing folder gives an empty list, and the
// order is whatever the directory yields.
std::vector<std::string> levelFiles(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        const std::string name = it->path().filename().string();
        if (sequenceOf(name))
            names.push_back(name);
    }
    return names;
}

/// Hidden temporaries that killed writes of level files left: "." + level name + ".tmp", or
/// "." + level name + "." + hexadecimal digits + ".tmp". With `staleOnly`, only those untouched
/// for the stale age of atomic files, so a write still running keeps its file.
std::vector<std::string> leftoverTemporaries(const std::string &folder, bool staleOnly)
{
    std::vector<std::string> names;
    std::error_code error;
    const auto staleBefore = fs::file_time_type::clock::now()
                             - std::chrono::seconds(Filesystem::kStaleTemporaryAgeSeconds);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // In ".17.3.undo.tmp" the suffix is found at 5, so substr(1, 9) cuts out "17.3.undo" for
        // the name test. The length test has to come first, as the comparison with ".tmp" counts
        // back from the end.
        const size_t level = name.find(kSuffix);
        if (name.size() < 6 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0
            || level == std::string::npos
            || !sequenceOf(name.substr(1, level + std::strlen(kSuffix) - 1)))
            continue;
        std::error_code statError;
        // is_regular_file() follows links, so a link to a file would pass without the second test.
        if (!it->is_regular_file(statError) || it->is_symlink(statError))
            continue;
        if (staleOnly && it->last_write_time(statError) >= staleBefore)
            continue;
        names.push_back(name);
    }
    return names;
}

}  // namespace

UndoSerializer::UndoSerializer(std::string folder)
    : m_folder(std::move(folder))
{
}

bool UndoSerializer::hasStoredLevels() const
{
    return !levelFiles(m_folder).empty();
}

bool UndoSerializer::prepareFolder()
{
    std::error_code error;
    fs::create_directories(m_folder, error);
    if (error || !fs::is_directory(m_folder, error)) {
        QVX_LOG_WARN("Seg.Undo", "Could not create the undo folder {}", m_folder);
        return false;
    }
    return true;
}

// The folder is scanned at the first call only; after that the counter runs in memory. With files
// 4 and 7 the first result is 8, the next 9, and an empty folder starts at 0. A number whose level
// is never written just leaves a gap.
uint64_t UndoSerializer::nextSequence()
{
    if (!m_nextSequence) {
        uint64_t next = 0;
        for (const std::string &name : levelFiles(m_folder))
            next = std::max(next, *sequenceOf(name) + 1);
        m_nextSequence = next;
    }
    return (*m_nextSequence)++;
}

// The level must have data, since the sequence is kept there. Equal time stamp and sequence give
// the same name, so writing a merged level replaces the file of the level it came from.
std::string UndoSerializer::fileName(const UndoLevel &level)
{
    return std::to_string(level.timestamp) + "." + std::to_string(level.data->sequence) + kSuffix;
}

// Builds the whole file in memory and hands it over in one piece. Returns false for a level
// without data or a failed write; the failure is logged here.
bool UndoSerializer::writeLevel(const UndoLevel &level)
{
    if (!level.data)
        return false;
    const std::string text = PropertiesIO::saveToString(header(level));
    std::vector<uint8_t> bytes;
    // Sums magic, header size, header, checksum and 28 bytes plus the packed data per brick, so
    // the buffer is allocated once. This must follow the layout written below.
    size_t total = sizeof(kMagic) + 8 + text.size() + 8;
    for (const UndoFrameDelta &frame : level.data->frames) {
        for (const auto &brick : frame.bricks)
            total += 4 * 3 + 16 + brick.second->compressed.size();
    }
    bytes.reserve(total);
    bytes.insert(bytes.end(), kMagic, kMagic + sizeof(kMagic));
    put(bytes, uint64_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Same order as in header(). The packed bytes are stored as they are, without being compressed
    // again.
    for (const UndoFrameDelta &frame : level.data->frames) {
        for (const auto &[brick, chunk] : frame.bricks) {
            put(bytes, brick);
            put(bytes, chunk->rawSize);
            put(bytes, uint32_t(chunk->compressed.size()));
            put(bytes, chunk->hash.low);
            put(bytes, chunk->hash.high);
            bytes.insert(bytes.end(), chunk->compressed.begin(), chunk->compressed.end());
        }
    }
    // The argument is evaluated before put() appends, so the checksum covers everything up to
    // itself, as readLevel() expects.
    put(bytes, uint64_t(XXH3_64bits(bytes.data(), bytes.size())));

    const std::string target = (fs::path(m_folder) / fileName(level)).string();
    // Undo levels only matter while this installation runs: renamed into place unsynced.
    const auto written = AtomicFile::writeFile(target, bytes.data(), bytes.size(),
                                               AtomicFile::Durability::Unsynced);
    if (!written)
        QVX_LOG_WARN("Seg.Undo", "Could not store the undo level {}: {}", target,
                     written.error().message);
    return written.has_value();
}

// Returns the newest complete chain, oldest level first, or nothing when no level leads back to a
// full one. With `deleteUnusable`, the files outside that chain are handed over for deletion.
std::vector<UndoLevel> UndoSerializer::restoreUndoStack(bool deleteUnusable)
{
    std::map<uint64_t, std::pair<std::string, UndoLevel>> bySequence;
    std::vector<std::string> unusable;
    for (const std::string &name : levelFiles(m_folder)) {
        auto level = readLevel(fs::path(m_folder) / name);
        // The name has to match the content exactly. "17.03.undo" passes the name test with
        // sequence 3, but its level would be called "17.3.undo", so it is refused.
        if (!level || level->data->sequence != *sequenceOf(name) || fileName(*level) != name) {
            QVX_LOG_WARN("Seg.Undo", "Skipping the unreadable undo level {}/{}", m_folder, name);
            unusable.push_back(name);
            continue;
        }
        const uint64_t sequence = level->data->sequence;
        bySequence.emplace(sequence, std::make_pair(name, std::move(*level)));
    }
    // Only ever raises the counter, so numbers already given out by nextSequence() are not used
    // again.
    if (!bySequence.empty())
        m_nextSequence = std::max(m_nextSequence.value_or(0), bySequence.rbegin()->first + 1);

    // The newest level whose chain reaches a full level.
    std::vector<UndoLevel> chain;
    std::set<uint64_t> used;
    // Example: 4 is full, 5 has parent 4 and 7 has parent 6, which is absent. Starting from 7
    // fails, starting from 5 gives the chain 4, 5, and the search stops.
    for (auto head = bySequence.rbegin(); head != bySequence.rend() && chain.empty(); ++head) {
        std::vector<uint64_t> sequences;
        auto it = bySequence.find(head->first);
        while (it != bySequence.end()) {
            sequences.push_back(it->first);
            const UndoLevelData &data = *it->second.second.data;
            if (data.full)
                break;
            // Requiring a smaller number at each step also ensures that the walk ends, whatever
            // the files claim.
            if (*data.parent >= it->first) {  // a parent is always older
                it = bySequence.end();
                break;
            }
            it = bySequence.find(*data.parent);
        }
        if (it == bySequence.end())
            continue;
        // The walk went from new to old, so it is reversed here to the order that the recorder
        // expects.
        for (auto s = sequences.rbegin(); s != sequences.rend(); ++s) {
            chain.push_back(bySequence[*s].second);
            used.insert(*s);
        }
    }

    if (deleteUnusable) {
        for (const auto &[sequence, entry] : bySequence) {
            if (!used.count(sequence))
                unusable.push_back(entry.first);
        }
        for (std::string &name : leftoverTemporaries(m_folder, true))
            unusable.push_back(std::move(name));
        deleteFilesAsync(std::move(unusable));
    }
    return chain;
}

// Deletes by time stamp alone, so all levels sharing one go together. Fresh temporaries are
// included, as the levels they were meant for are being dropped.
void UndoSerializer::deleteLevelFilesAsync(const std::vector<std::string> &timestamps,
                                           bool removeEmptyFolder)
{
    std::set<std::string> wanted(timestamps.begin(), timestamps.end());
    std::vector<std::string> paths;
    for (const std::string &name : levelFiles(m_folder)) {
        if (wanted.count(name.substr(0, name.find('.'))))
            paths.push_back((fs::path(m_folder) / name).string());
    }
    for (const std::string &name : leftoverTemporaries(m_folder, false)) {
        // In ".17.3.undo.tmp" the second dot is at 3, so substr(1, 2) yields "17", the time stamp.
        if (wanted.count(name.substr(1, name.find('.', 1) - 1)))
            paths.push_back((fs::path(m_folder) / name).string());
    }
    // Called even when no path was found, so that a request to remove the folder still goes
    // through.
    removeFilesInBackground(std::move(paths), removeEmptyFolder ? m_folder : std::string());
}

// Takes bare file names, as fileName() gives them, and puts the folder in front; passing full
// paths is not intended.
void UndoSerializer::deleteFilesAsync(std::vector<std::string> fileNames)
{
    if (fileNames.empty())
        return;
    for (std::string &name : fileNames)
        name = (fs::path(m_folder) / name).string();
    removeFilesInBackground(std::move(fileNames), {});
}

void UndoSerializer::waitForBackgroundDeletes()
{
    // The qualification is needed: the bare name would find this member first and call itself.
    internal::waitForBackgroundDeletes();
}

}  // namespace Quarvex::Seg::internal
