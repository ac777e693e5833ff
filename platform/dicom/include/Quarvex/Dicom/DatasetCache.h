#pragma once

#include <Quarvex/Core/Error.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class DcmFileFormat;

namespace Quarvex::Network {
class AuthorizationProvider;
}

namespace Quarvex::Dicom {

/// Least-recently-used cache of parsed DICOM headers (everything before the pixel data), keyed
/// by path; a file changed on disk (size or modification time) is parsed again. Thread-safe.
class DatasetCache
{
public:
    /// `size` is the number of headers kept (at least one).
    explicit DatasetCache(size_t size = 1024);
    ~DatasetCache();
    DatasetCache(const DatasetCache &) = delete;
    DatasetCache &operator=(const DatasetCache &) = delete;

    /// A private copy of the file's header, parsed now or taken from the cache; NotFound when
    /// the file is missing, FileFormat when it is not DICOM.
    Quarvex::Utils::Expected<std::unique_ptr<DcmFileFormat>, Error> header(const std::string &path);
    /// Keeps a copy of `parsed`, a parse of the file at `path` made by the caller (its pixel
    /// data is left out), unless a current header of that file is kept already.
    void store(const std::string &path, const DcmFileFormat &parsed);
    /// The values of `tags` ((group, element) pairs) in the file's header as text, "" for
    /// absent ones; fails as header().
    Quarvex::Utils::Expected<std::vector<std::string>, Error>
    texts(const std::string &path, const std::vector<std::pair<uint16_t, uint16_t>> &tags);

    size_t size() const;
    size_t capacity() const;
    /// Drops the least recently used entries beyond the new capacity.
    void setCapacity(size_t size);
    void clear();

    /// Credentials for remote sources; kept for them, local files never use it.
    void setAuthorizationProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    std::shared_ptr<Network::AuthorizationProvider> authorizationProvider() const;

private:
    struct Entry;
    using Lru = std::list<std::unique_ptr<Entry>>;

    /// The kept header of the file, parsed now when it is missing or stale.
    Quarvex::Utils::Expected<std::shared_ptr<DcmFileFormat>, Error>
    current(const std::string &path);
    void insert(const std::string &path, int64_t size, int64_t mtimeNs,
                std::shared_ptr<DcmFileFormat> header);
    void trim();

    mutable std::mutex m_mutex;
    size_t m_capacity;
    Lru m_lru;  // most recently used first
    std::unordered_map<std::string, Lru::iterator> m_index;
    std::shared_ptr<Network::AuthorizationProvider> m_authorization;
};

}  // namespace Quarvex::Dicom
