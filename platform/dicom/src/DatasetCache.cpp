/*
 * Keeps parsed headers in a list ordered by last use, with a map from path to list position; one
 * mutex guards both. Lookups go through current(), which stamps the file, answers from the list
 * when the stamp matches, and otherwise parses through the DICOM module and inserts the result.
 * Callers get copies or texts made under the mutex, not the kept header itself. store() fills the
 * same list from a parse the caller already has.
 */
#include "DicomBackend.h"

#include <Quarvex/Dicom/DatasetCache.h>

// The complete type only, for handing copies on: its destructor is virtual, so nothing of
// DCMTK is linked here.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <sys/stat.h>

namespace Quarvex::Dicom {

struct DatasetCache::Entry
{
    // Repeats the map's key so that trim() can get from the list's tail to the index entry.
    std::string path;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    /// Made and destroyed by the DICOM module (the deleter goes with the pointer).
    std::shared_ptr<DcmFileFormat> header;
};

namespace {

// Folders and other non-regular files count as missing, just like a failed stat.
bool fileStamp(const std::string &path, int64_t &size, int64_t &mtimeNs)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = int64_t(info.st_size);
    mtimeNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

}  // namespace

DatasetCache::DatasetCache(size_t size)
    : m_capacity(size > 0 ? size : 1)
{
}

// Defined here because destroying the list needs the complete Entry.
DatasetCache::~DatasetCache() = default;

Quarvex::Utils::Expected<std::shared_ptr<DcmFileFormat>, Error>
DatasetCache::current(const std::string &path)
{
    const auto backend = Backend::api();
    if (!backend)
        return Quarvex::Utils::makeUnexpected(backend.error());
    int64_t size = 0, mtimeNs = 0;
    // Stamped before the parse: if the file changes in between, the entry carries the old stamp
    // and the next call parses again.
    if (!fileStamp(path, size, mtimeNs))
        return makeError(Error::Code::NotFound, "the file does not exist");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_index.find(path);
        if (found != m_index.end()) {
            Entry &entry = **found->second;
            if (entry.size == size && entry.mtimeNs == mtimeNs) {
                // Splicing moves the node without invalidating its iterator, so the index stays
                // right.
                m_lru.splice(m_lru.begin(), m_lru, found->second);
                return entry.header;
            }
            m_lru.erase(found->second);
            m_index.erase(found);
        }
    }
    // Parse outside the lock: headers of other files stay available meanwhile.
    auto header = (*backend)->parseHeader(path);
    // Failures are not kept, so the next call tries again.
    if (header)
        insert(path, size, mtimeNs, *header);
    return header;
}

Quarvex::Utils::Expected<std::unique_ptr<DcmFileFormat>, Error>
DatasetCache::header(const std::string &path)
{
    // The shared pointer keeps the header alive even if another thread evicts its entry before the
    // lock below is taken.
    const auto kept = current(path);
    if (!kept)
        return Quarvex::Utils::makeUnexpected(kept.error());
    // Copies are made under the lock: reading a data set moves its list cursor.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The module is known to be loaded here, since current() fails without it.
    return (*Backend::api())->copy(**kept);
}

Quarvex::Utils::Expected<std::vector<std::string>, Error>
DatasetCache::texts(const std::string &path, const std::vector<std::pair<uint16_t, uint16_t>> &tags)
{
    const auto kept = current(path);
    if (!kept)
        return Quarvex::Utils::makeUnexpected(kept.error());
    std::lock_guard<std::mutex> lock(m_mutex);
    return (*Backend::api())->texts(**kept, tags);
}

void DatasetCache::store(const std::string &path, const DcmFileFormat &parsed)
{
    const auto backend = Backend::api();
    int64_t size = 0, mtimeNs = 0;
    if (!backend || !fileStamp(path, size, mtimeNs))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_index.find(path);
        // A stale entry falls through and is replaced by insert().
        if (found != m_index.end() && (*found->second)->size == size
            && (*found->second)->mtimeNs == mtimeNs) {
            m_lru.splice(m_lru.begin(), m_lru, found->second);
            return;
        }
    }
    // Everything before the pixel data, as a parse of the header alone would give.
    insert(path, size, mtimeNs, (*backend)->headerOf(parsed));
}

// Takes the mutex itself, so callers must have released it.
void DatasetCache::insert(const std::string &path, int64_t size, int64_t mtimeNs,
                          std::shared_ptr<DcmFileFormat> header)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another thread may have inserted this path during the parse; its node must go, or it would
    // stay in the list with no index entry.
    auto existing = m_index.find(path);
    if (existing != m_index.end()) {
        m_lru.erase(existing->second);
        m_index.erase(existing);
    }
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->size = size;
    entry->mtimeNs = mtimeNs;
    entry->header = std::move(header);
    m_lru.push_front(std::move(entry));
    m_index[path] = m_lru.begin();
    // The new entry is at the front and the capacity is at least one, so it survives.
    trim();
}
size_t DatasetCache::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lru.size();
}

size_t DatasetCache::capacity() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capacity;
}

void DatasetCache::setCapacity(size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With five entries, a new capacity of 2 drops the three least recently used; 0 counts as 1.
    m_capacity = size > 0 ? size : 1;
    trim();
}

void DatasetCache::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_lru.clear();
}

void DatasetCache::setAuthorizationProvider(
    std::shared_ptr<Network::AuthorizationProvider> provider)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_authorization = std::move(provider);
}

std::shared_ptr<Network::AuthorizationProvider> DatasetCache::authorizationProvider() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_authorization;
}

// The caller must hold the mutex.
void DatasetCache::trim()
{
    while (m_lru.size() > m_capacity) {
        // The index goes first, because its key is read from the entry that pop_back() destroys.
        m_index.erase(m_lru.back()->path);
        m_lru.pop_back();
    }
}

}  // namespace Quarvex::Dicom
