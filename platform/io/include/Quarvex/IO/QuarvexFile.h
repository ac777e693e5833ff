#pragma once

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Data/OwningDataList.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quarvex {

class Progress;

/// The native "qvf" container over a file path or a byte vector: a Properties XML header
/// describing the data list, then one checksummed block per payload. Image payloads are
/// compressed as independent zstd frames per slice (in parallel), which one zstd decoder also
/// reads as a whole. Writes to a path are atomic.
class QuarvexFile
{
public:
    /// Values of the "mode" argument of setCompressionOptions().
    enum CompressionMode : int { NoCompression = 0, ZlibCompression = 1, ZstdCompression = 65 };
    /// Block codecs as stored.
    enum Codec : uint32_t { Raw = 0, Zstd = 1, Zlib = 2 };

    static constexpr uint32_t kFormatVersion = 1;

    explicit QuarvexFile(std::string path);
    /// Reads from and saves into `buffer`, which must outlive this object.
    explicit QuarvexFile(std::vector<uint8_t> &buffer);
    ~QuarvexFile();
    QuarvexFile(const QuarvexFile &) = delete;
    QuarvexFile &operator=(const QuarvexFile &) = delete;

    /// mode 0 raw, 65 zstd at max(level, 1), 1 zlib; `a` and `b` are accepted and ignored.
    void setCompressionOptions(int mode, int level = 1, int a = 0, int b = 0);
    void setProgress(Progress *progress) { m_progress = progress; }

    /// Writes every image set of the list (other kinds are refused); false with error() on
    /// failure, and a path target is then left unchanged.
    bool save(const DataList &data);
    /// Every item (index −1) or only item `index`; nothing with error() when the input is not a
    /// complete, intact file of a version this build reads.
    std::optional<OwningDataList> load(int index = -1);

    /// The file's additional properties (filled by load(), written by save()).
    const Properties &metadata() const { return m_metadata; }
    void setMetadata(Properties metadata) { m_metadata = std::move(metadata); }

    /// The decoded XML header of the file at `path`, or nothing when it cannot be read.
    static std::optional<std::string> headerText(const std::string &path);

    /// Why the last save() or load() failed ("" after success).
    const std::string &error() const { return m_error; }

private:
    std::string m_path;
    std::vector<uint8_t> *m_buffer = nullptr;
    int m_mode = ZstdCompression;
    int m_level = 1;
    Progress *m_progress = nullptr;
    Properties m_metadata;
    std::string m_error;
};

}  // namespace Quarvex
