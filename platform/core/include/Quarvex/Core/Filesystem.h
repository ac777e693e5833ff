#pragma once

#include <Quarvex/Core/ByteBuffer.h>
#include <Quarvex/Core/ByteSize.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quarvex::Filesystem {

class Directory;
class File;

/// A file-system path kept as UTF-8 text with "/" separators. The lexical operations never touch
/// the disk; exists, isFile and isDirectory follow symbolic links.
class Path
{
public:
    Path() = default;
    Path(std::string path)
        : m_path(std::move(path))
    {
    }
    Path(const char *path)
        : m_path(path ? path : "")
    {
    }
    Path(std::string_view path)
        : m_path(path)
    {
    }

    const std::string &string() const { return m_path; }
    bool empty() const { return m_path.empty(); }

    /// Joins with exactly one "/" between the parts. An absolute right side is appended, never
    /// substituted: "a" / "/b" is "a/b".
    Path operator/(const Path &other) const;
    Path &operator/=(const Path &other);
    /// Appends text to the last component: "x.qvf" + ".temp" is "x.qvf.temp".
    Path operator+(std::string_view suffix) const;
    Path &operator+=(std::string_view suffix);

    bool isRelative() const { return m_path.empty() || m_path.front() != '/'; }
    bool isAbsolute() const { return !isRelative(); }

    /// Lexically removes "." parts, repeated and trailing "/" and resolves ".." against the part
    /// before it; ".." at the start of a relative path stays, above "/" it is dropped.
    Path &makeNormalized();

    /// The last component, trailing "/" ignored: "a/b.nii.gz" gives "b.nii.gz", "/" gives "".
    std::string filename() const;
    /// Text after the last dot of the file name, without the dot, case kept ("nii.GZ" gives
    /// "GZ"); "" when there is none. A leading dot (".bashrc") starts no extension.
    std::string extension() const;
    /// Text after the first dot of the file name ("seg.nii.gz" gives "nii.gz"), leading dots
    /// skipped like in extension().
    std::string fullExtension() const;
    /// The folder holding this entry: "a/b" gives "a", "/a" gives "/", "b" gives ".".
    Directory parentDirectory() const;

    bool exists() const;
    bool isFile() const;
    bool isDirectory() const;
    File asFile() const;
    Directory asDirectory() const;

    bool operator==(const Path &other) const { return m_path == other.m_path; }
    bool operator!=(const Path &other) const { return m_path != other.m_path; }
    bool operator<(const Path &other) const { return m_path < other.m_path; }

private:
    std::string m_path;
};

/// A folder on disk, addressed by its path.
class Directory : public Path
{
public:
    /// Order of `scan` results.
    enum ScanSort : int {
        Unsorted = 0,
        SortByName = 1,  ///< by file name, ascending byte order
    };
    /// Option bits of `copyTo`; 10 (recursive and overwrite) merges into an existing destination.
    enum CopyOptions : int {
        CopyFilesOnly = 0,
        CopyRecursive = 2,
        CopyOverwrite = 8,
    };
    /// Selects entries; an empty filter selects all.
    using Filter = std::function<bool(const Path &)>;

    Directory() = default;
    using Path::Path;
    Directory(const Path &path)
        : Path(path)
    {
    }

    /// True only for an existing folder (not for a file of that name).
    bool exists() const;
    /// Creates this folder, whose parent must exist; true when the folder exists afterwards.
    bool create() const;
    /// Creates this folder and all missing parents; true when the folder exists afterwards.
    bool createRecursive() const;
    /// Whether this process may create entries in the folder.
    bool isWritable() const;
    /// Whether the folder holds an entry (file, folder or link) of that bare name.
    bool contains(std::string_view name) const;

    /// Entries directly inside the folder (files and folders) that pass the filter.
    std::vector<Path> scan(const Filter &filter = {}, int sort = Unsorted) const;
    /// Entries at any depth that pass the filter, sorted by path; linked folders are not entered.
    std::vector<Path> scanRecursive(const Filter &filter = {}) const;

    /// Copies the content of this folder into `destination`, which is created when missing.
    /// Without CopyRecursive only the files of the top level are copied; without CopyOverwrite an
    /// existing file at the destination makes the copy fail. The filter selects files (folders
    /// are always entered). Links are copied as links. Returns false on the first failure.
    bool copyTo(const Directory &destination, int options = CopyFilesOnly,
                const Filter &filter = {}) const;

    /// Removes everything inside the folder and keeps the folder; false when anything is left.
    bool removeContents() const;
    /// Removes the folder with everything inside; true when it is gone (also when it never was).
    bool removeRecursive() const;
};

/// A file on disk, addressed by its path.
class File : public Path
{
public:
    File() = default;
    using Path::Path;
    File(const Path &path)
        : Path(path)
    {
    }

    /// The bare file name.
    std::string name() const { return filename(); }
    /// Size on disk; 0 when the file does not exist.
    ByteSize size() const;
    /// True for an existing entry that is not a folder.
    bool exists() const;

    /// The whole content, or nothing when the file cannot be read.
    std::optional<ByteBuffer> readBinary() const;
    /// The lines of the file without their "\n" or "\r\n"; empty when it cannot be read.
    std::vector<std::string> readText() const;
    /// Replaces the content atomically: the bytes go to a new file in the same folder that is
    /// renamed over this one only when complete; an existing file keeps its permissions. On
    /// failure the old content is untouched and no stray file is left.
    bool writeBinary(ByteBufferView data) const;

    /// Renames within the same folder; `bareName` must be a plain name (no "/", not "." or "..").
    /// An existing entry of that name is replaced. On success this object takes the new path.
    bool rename(std::string_view bareName);
    /// True when a file was removed; false when there was none or it could not be removed.
    bool remove() const;
    Directory parentPath() const { return parentDirectory(); }
};

/// A file created exclusively (mode 0600) under a unique name: every "%" of the pattern becomes a
/// random hexadecimal digit. A relative pattern is placed in tempDirectory().
class TemporaryFile : public File
{
public:
    enum Policy : int {
        DeleteOnDestruction = 0,
        KeepOnDestruction = 1,
    };

    explicit TemporaryFile(const Path &pattern, int policy = DeleteOnDestruction);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    TemporaryFile(TemporaryFile &&other) noexcept;
    TemporaryFile &operator=(TemporaryFile &&other) noexcept;

    /// False when no file could be created (for example in a missing folder); nothing is then
    /// removed on destruction.
    bool isCreated() const { return m_created; }

private:
    int m_policy = DeleteOnDestruction;
    bool m_created = false;
};

/// A fresh candidate for a temporary file or folder beside `target`: "." + its name + "." + 12
/// random lowercase hexadecimal digits + ".tmp". Nothing is created; create it exclusively.
Path temporaryPathFor(const File &target);

/// Removes what killed atomic writes of `target` left beside it: regular files named
/// "." + its name + "." + 8 or 12 lowercase hexadecimal digits + ".tmp" (the names of
/// temporaryPathFor and of earlier versions), and folders of that name holding only regular
/// files (what multi-file writers stage). Links and every other name stay; returns how many
/// went. Only entries untouched for `kStaleTemporaryAgeSeconds` count as stale, so a save of the
/// same target still running elsewhere keeps its file (and one a live writer holds stays, see
/// holdTemporary). Call only after a write of `target` succeeded.
int removeStaleTemporaries(const File &target);
inline constexpr int kStaleTemporaryAgeSeconds = 120;

/// Marks the temporary file or folder at `path` as held by this process: the returned descriptor
/// keeps a lock on it until it is closed (a shared open-file-description record lock on a file,
/// which libraries that flock what they write, such as HDF5, do not see; flock on a folder). The
/// kernel drops it with the process, so a killed writer holds nothing. -1 with errno EWOULDBLOCK
/// when a clean-up holds it at this very moment (it is about to go: create another), -1 with
/// another errno when no lock can be had. Writers hold their temporaries this way from creation
/// until they are renamed or removed.
int holdTemporary(const std::string &path);

/// Removes, below `folder` (its sub-folders too, links never followed), the temporaries of
/// atomic writes (the names of temporaryPathFor) that no live process holds: what writers that
/// were killed left behind. Meant for opening a project, whose lock keeps other instances out;
/// returns how many went.
int removeUnheldTemporaries(const Directory &folder);

/// As removeUnheldTemporaries, for the regular files directly in `folder` only: its sub-folders
/// (and staging folders) are left alone. For a folder the user chose that holds other things
/// besides what this program writes there, such as the models folder; returns how many went.
int removeUnheldTemporaryFiles(const Directory &folder);

/// Whether the bare file name `name` has the form of an atomic write's temporary: "." + a name +
/// "." + 8 or 12 lowercase hexadecimal digits + ".tmp".
bool isTemporaryFileName(std::string_view name);

/// The user's home folder ($HOME, else the password database).
Directory homeDirectory();
/// The system's temporary folder ($TMPDIR, else /tmp).
Directory tempDirectory();

}  // namespace Quarvex::Filesystem
