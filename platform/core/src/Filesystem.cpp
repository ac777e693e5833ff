/*
 * Wraps Linux path, folder and file operations and reports failures through return values such as
 * false, an empty result or -1. Path joins, trims and splits text without touching the disk, while
 * its queries and the Directory and File methods go to the system. The temporaries follow one
 * protocol: temporaryPathFor makes a name, holdTemporary marks an existing entry as in use through
 * a shared lock, and the cleaners match the name pattern, try for an exclusive lock and delete
 * only after getting it. A writer must therefore keep the descriptor from holdTemporary open for
 * as long as its temporary has to survive.
 */
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Filesystem.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex::Filesystem {

namespace fs = std::filesystem;

namespace {

// Paths with an embedded NUL would reach the system calls cut short, naming another entry.
bool isUsable(const Path &path)
{
    return !path.empty() && path.string().find('\0') == std::string::npos;
}

fs::path native(const Path &path)
{
    return fs::path(path.string());
}

// Turns "a/b//" into "a/b". A path made of slashes alone becomes "/", so the root is not trimmed
// away, and an empty path stays empty.
std::string withoutTrailingSlashes(const std::string &path)
{
    const size_t last = path.find_last_not_of('/');
    if (last == std::string::npos)
        return path.empty() ? path : "/";
    return path.substr(0, last + 1);
}

// The file name without its leading dots, which start no extension.
std::string_view extensionPart(const std::string &name)
{
    // For ".config.tar.gz" the result is "config.tar.gz", and a name of dots alone gives an empty
    // view. The view points into `name`, so the caller must keep that string alive while using it.
    std::string_view rest = name;
    const size_t first = rest.find_first_not_of('.');
    return first == std::string_view::npos ? std::string_view() : rest.substr(first);
}

// Accepts a name that stays inside the folder it is joined to, which rules out "", ".", ".." and
// names with a slash or NUL. The explicit length 2 is needed because a plain literal would end at
// its NUL and leave that character unchecked.
bool isBareName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".."
           && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// "." + name + "." + 8 or 12 lowercase hex digits + ".tmp": the temporary names of our writers.
bool isTemporaryNameOf(std::string_view candidate, std::string_view name)
{
    constexpr std::string_view suffix = ".tmp";
    // The fixed part is two dots, the name and the suffix. For the name "a.xml" that is 2 + 5 + 4
    // = 11, so only candidates of 19 or 23 characters pass, such as ".a.xml.0123abcd.tmp" with 19.
    const size_t fixed = 2 + name.size() + suffix.size();
    if (candidate.size() != fixed + 8 && candidate.size() != fixed + 12)
        return false;
    // The length test above has to come first: it guarantees that these indexes and substrings lie
    // within the candidate.
    if (candidate[0] != '.' || candidate.substr(1, name.size()) != name
        || candidate[1 + name.size()] != '.' || candidate.substr(candidate.size() - 4) != suffix)
        return false;
    const std::string_view digits = candidate.substr(2 + name.size(), candidate.size() - fixed);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "." + some name + "." + 8 or 12 lowercase hex digits + ".tmp", whatever the target's name.
bool isTemporaryName(std::string_view candidate)
{
    constexpr std::string_view suffix = ".tmp";
    // The shortest match has a one-letter name and 8 digits, 2 + 4 + 8 + 1 = 15 characters, as in
    // ".a.01234567.tmp".
    if (candidate.size() < 2 + suffix.size() + 8 + 1 || candidate[0] != '.'
        || candidate.substr(candidate.size() - suffix.size()) != suffix)
        return false;
    const std::string_view stem = candidate.substr(0, candidate.size() - suffix.size());
    // The last dot of the stem separates name and digits, so names that contain dots themselves
    // are split correctly. A position below 2 would mean that the name between the two dots is
    // empty.
    const size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot < 2)
        return false;
    const std::string_view name = stem.substr(1, dot - 1);
    return isTemporaryNameOf(candidate, name);
}

// Holds are open-file-description locks: a shared record lock on a file (so that libraries
// that lock the files they write with flock, as HDF5 does, are not refused) and flock on a
// staging folder. The kernel drops both with the last descriptor, so with the process.
bool lockDescriptor(int fd, bool folder, bool exclusive)
{
    // Both kinds of lock are requested without waiting, so a conflict comes back as a failure at
    // once and no caller can hang on a busy temporary.
    if (folder)
        return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
    // The zeroed fields matter: start 0 and length 0 cover the whole file however far it grows,
    // and open-file-description locks demand a zero process id.
    struct flock range = {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Whether a live process holds the temporary `name` in the folder `folderFd` (holdTemporary);
// when nobody does, the temporary is locked by the returned descriptor until it is closed, so
// that a writer creating it at this moment picks another name. -1 when it is held or cannot be
// opened (then it is left alone).
int lockUnheld(int folderFd, const char *name, bool folder)
{
    // A record lock for writing needs a descriptor that is open for writing, hence O_RDWR for
    // files, while a folder can only be opened for reading. O_NOFOLLOW makes the open fail if a
    // link has taken the name since the caller looked.
    const int flags
        = (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::openat(folderFd, name, flags);
    if (fd < 0)
        return -1;
    // The exclusive lock conflicts with the shared one taken by holdTemporary, so failing to get
    // it means that somebody still uses the entry.
    if (!lockDescriptor(fd, folder, true)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Keeps the low four bits, so 0x2B gives 11 and thus 'b'. The digits must stay lowercase, because
// isTemporaryNameOf accepts no capitals and the cleaners would overlook such a name.
char randomHexDigit(std::random_device &device)
{
    static constexpr char kHex[] = "0123456789abcdef";
    return kHex[device() & 0x0F];
}

// Creates `pattern` with every '%' replaced exclusively; returns the descriptor or -1 and the last
// candidate tried.
int createUnique(const std::string &pattern, mode_t mode, std::string &created)
{
    std::random_device device;
    const bool hasPlaceholder = pattern.find('%') != std::string::npos;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt starts again from the pattern, since the previous one has already
        // overwritten its placeholders.
        created = pattern;
        for (char &c : created) {
            if (c == '%')
                c = randomHexDigit(device);
        }
        const int fd = ::open(created.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        // Another try makes sense only when the name was taken and new digits can change it. Any
        // other error, such as a missing folder, would repeat itself on every attempt.
        if (fd >= 0 || errno != EEXIST || !hasPlaceholder)
            return fd;
    }
    return -1;
}

}  // namespace

// ---- Path ----------------------------------------------------------------------------------

Path Path::operator/(const Path &other) const
{
    Path result(*this);
    result /= other;
    return result;
}

// Joins with exactly one slash at the seam: "a" and "b", "a/" and "b", or "a/" and "/b" all give
// "a/b". An absolute right side is appended and does not replace the left one, unlike in
// std::filesystem. An empty operand adds nothing, not even a slash.
Path &Path::operator/=(const Path &other)
{
    if (other.m_path.empty())
        return *this;
    if (m_path.empty()) {
        m_path = other.m_path;
        return *this;
    }
    const bool leftSlash = m_path.back() == '/';
    const bool rightSlash = other.m_path.front() == '/';
    if (leftSlash && rightSlash)
        m_path.append(other.m_path, 1, std::string::npos);
    else if (!leftSlash && !rightSlash)
        m_path += "/" + other.m_path;
    else
        m_path += other.m_path;
    return *this;
}

Path Path::operator+(std::string_view suffix) const
{
    Path result(*this);
    result += suffix;
    return result;
}

Path &Path::operator+=(std::string_view suffix)
{
    m_path.append(suffix);
    return *this;
}

// Works on the text alone, so ".." removes the preceding name even where that name is a symbolic
// link on disk. "a/./b/../c" becomes "a/c", repeated and trailing slashes vanish, and an empty
// path stays empty.
Path &Path::makeNormalized()
{
    if (m_path.empty())
        return *this;
    const bool absolute = isAbsolute();
    std::vector<std::string_view> parts;
    std::string_view rest = m_path;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." cancels the name before it. With nothing to cancel, a relative path keeps it,
            // so "../../a" is unchanged, while an absolute path drops it, so "/../a" becomes "/a".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    // The parts are views into m_path, so the result has to grow in a string of its own and
    // replace m_path only at the end.
    std::string normalized = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            normalized += '/';
        normalized.append(parts[i]);
    }
    // When every part cancels out, as in "a/..", the result is "." because an empty path would no
    // longer name the current folder.
    m_path = normalized.empty() ? "." : std::move(normalized);
    return *this;
}

// Ignores trailing slashes, so "/a/b/" gives "b". The root has no name and gives an empty string,
// which writeBinary and removeStaleTemporaries rely on to refuse it.
std::string Path::filename() const
{
    const std::string trimmed = withoutTrailingSlashes(m_path);
    if (trimmed == "/")
        return std::string();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Takes what follows the last dot, "gz" for "x.tar.gz". Leading dots do not count, so ".bashrc"
// has no extension.
std::string Path::extension() const
{
    const std::string name = filename();
    const std::string_view rest = extensionPart(name);
    const size_t dot = rest.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(rest.substr(dot + 1));
}

// Takes what follows the first dot after any leading ones, so "x.tar.gz" gives "tar.gz" where
// extension() gives "gz".
std::string Path::fullExtension() const
{
    const std::string name = filename();
    const std::string_view rest = extensionPart(name);
    const size_t dot = rest.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(rest.substr(dot + 1));
}

// Never returns an empty path: a bare name gives ".", while "/a" and "/" both give "/". The second
// trim handles doubled slashes, so "a//b" is cut to "a/" and then to "a".
Directory Path::parentDirectory() const
{
    const std::string trimmed = withoutTrailingSlashes(m_path);
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return Directory(".");
    if (slash == 0)
        return Directory("/");
    return Directory(withoutTrailingSlashes(trimmed.substr(0, slash)));
}

// Follows symbolic links, so a link whose target is gone does not exist here, although
// Directory::contains reports it.
bool Path::exists() const
{
    std::error_code error;
    return isUsable(*this) && fs::exists(native(*this), error);
}

bool Path::isFile() const
{
    std::error_code error;
    return isUsable(*this) && fs::is_regular_file(native(*this), error);
}

bool Path::isDirectory() const
{
    std::error_code error;
    return isUsable(*this) && fs::is_directory(native(*this), error);
}

File Path::asFile() const
{
    return File(*this);
}

Directory Path::asDirectory() const
{
    return Directory(*this);
}

// ---- Directory -----------------------------------------------------------------------------

bool Directory::exists() const
{
    return isDirectory();
}

bool Directory::create() const
{
    if (!isUsable(*this))
        return false;
    std::error_code error;
    fs::create_directory(native(*this), error);
    // The error is ignored and the outcome decides: a folder that was already there, or that
    // another process made in the meantime, counts as success.
    return isDirectory();
}

bool Directory::createRecursive() const
{
    if (!isUsable(*this))
        return false;
    std::error_code error;
    fs::create_directories(native(*this), error);
    return isDirectory();
}

// Adding or removing entries needs both write and search permission on the folder, hence the two
// flags.
bool Directory::isWritable() const
{
    return exists() && ::access(string().c_str(), W_OK | X_OK) == 0;
}

bool Directory::contains(std::string_view name) const
{
    if (!isBareName(name) || !exists())
        return false;
    std::error_code error;
    // Looks at the entry itself without following it, so a dangling link still counts as a taken
    // name.
    return fs::exists(fs::symlink_status(native(*this / Path(name)), error));
}

// Returns direct children only, prefixed with this folder's path. An unreadable folder gives an
// empty list and an error midway ends the listing early, so callers cannot tell an empty result
// from a failure. Any sort value other than SortByName leaves the order to the system.
std::vector<Path> Directory::scan(const Filter &filter, int sort) const
{
    std::vector<Path> entries;
    if (!isUsable(*this))
        return entries;
    std::error_code error;
    for (fs::directory_iterator it(native(*this), error), end; !error && it != end;
         it.increment(error)) {
        Path entry = *this / Path(it->path().filename().string());
        if (!filter || filter(entry))
            entries.push_back(std::move(entry));
    }
    if (sort == SortByName) {
        std::sort(entries.begin(), entries.end(),
                  [](const Path &a, const Path &b) { return a.filename() < b.filename(); });
    }
    return entries;
}

// Lists the whole tree below this folder, sorted at the end because the stack visits folders in no
// useful order. A folder that cannot be read adds no entries and does not stop the rest.
std::vector<Path> Directory::scanRecursive(const Filter &filter) const
{
    std::vector<Path> entries;
    if (!isUsable(*this))
        return entries;
    // An explicit stack instead of recursion: a deep tree cannot exhaust the call stack.
    std::vector<Path> pending{*this};
    while (!pending.empty()) {
        const Path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(native(folder), error), end; !error && it != end;
             it.increment(error)) {
            Path entry = folder / Path(it->path().filename().string());
            std::error_code typeError;
            // A link to a folder is listed but not entered, so a link pointing back up the tree
            // cannot cause an endless walk. The filter plays no part here: the contents of a
            // rejected folder are still visited.
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                pending.push_back(entry);
            if (!filter || filter(entry))
                entries.push_back(std::move(entry));
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Copies entry by entry and stops at the first failure, leaving behind what was already copied.
// The filter is asked about files and links but not about folders, so with CopyRecursive a
// subfolder is created even if nothing in it passes.
bool Directory::copyTo(const Directory &destination, int options, const Filter &filter) const
{
    if (!exists() || !isUsable(destination))
        return false;
    std::error_code error;
    // Both sides are resolved before the comparison, so different spellings of one folder, or a
    // link to it, are recognised as the same place. The destination may not exist yet, which the
    // weak form allows.
    const fs::path source = fs::weakly_canonical(native(*this), error);
    const fs::path target = fs::weakly_canonical(native(destination), error);
    if (error || source == target)
        return false;
    // Copying a folder into its own subtree would never end.
    const std::string sourcePrefix = source.string() + "/";
    // The slash at the end of the prefix matters: for the source "/a" it catches "/a/b" but not
    // the neighbour "/ab". Without CopyRecursive subfolders are skipped, so such a target is
    // harmless.
    if ((options & CopyRecursive) && target.string().rfind(sourcePrefix, 0) == 0)
        return false;
    if (!destination.createRecursive())
        return false;

    const bool overwrite = options & CopyOverwrite;
    for (fs::directory_iterator it(native(*this), error), end; it != end; it.increment(error)) {
        if (error)
            return false;
        const std::string name = it->path().filename().string();
        const Path from = *this / Path(name);
        const Path to = destination / Path(name);
        std::error_code entryError;
        // Links have to be tested first, since is_directory follows them and a link to a folder
        // would otherwise be copied as a full tree.
        if (it->is_symlink(entryError)) {
            if (filter && !filter(from))
                continue;
            // copy_symlink does not replace anything, so an existing entry must go first. A real
            // folder at that place is never removed for a link, not even with CopyOverwrite.
            if (fs::exists(fs::symlink_status(native(to), entryError))) {
                if (!overwrite || fs::is_directory(fs::symlink_status(native(to), entryError))
                    || !fs::remove(native(to), entryError))
                    return false;
            }
            fs::copy_symlink(native(from), native(to), entryError);
            if (entryError)
                return false;
        } else if (it->is_directory(entryError)) {
            if ((options & CopyRecursive)
                && !Directory(from).copyTo(Directory(to), options, filter))
                return false;
        } else {
            if (filter && !filter(from))
                continue;
            // Without CopyOverwrite an existing target file makes copy_file report an error, which
            // ends the whole copy with false; it is not skipped silently.
            const auto copyOptions
                = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
            if (!fs::copy_file(native(from), native(to), copyOptions, entryError) || entryError)
                return false;
        }
    }
    return !error;
}

// Empties the folder but keeps it. A folder that does not exist counts as emptied, and a link to a
// folder is refused so that the contents of its target stay untouched.
bool Directory::removeContents() const
{
    if (!isUsable(*this))
        return false;
    std::error_code error;
    const auto status = fs::symlink_status(native(*this), error);
    if (!fs::exists(status))
        return true;
    if (!fs::is_directory(status))
        return false;
    bool ok = true;
    for (const Path &entry : scan()) {
        std::error_code entryError;
        fs::remove_all(native(entry), entryError);
        // One failure does not end the loop: the remaining entries are still removed and only the
        // result records it.
        ok = ok && !entryError;
    }
    // The second scan catches entries that appeared during the removal.
    return ok && scan().empty();
}

bool Directory::removeRecursive() const
{
    if (!isUsable(*this))
        return false;
    std::error_code error;
    fs::remove_all(native(*this), error);
    std::error_code statusError;
    // Success means that nothing is left under this name, so a path that was missing from the
    // start also gives true. A remaining link counts as present even if its target is gone.
    return !fs::exists(fs::symlink_status(native(*this), statusError));
}

// ---- File ----------------------------------------------------------------------------------

ByteSize File::size() const
{
    if (!isUsable(*this))
        return ByteSize(0);
    std::error_code error;
    const auto bytes = fs::file_size(native(*this), error);
    // Zero stands for an empty file as well as for one that is missing or cannot be queried.
    return error ? ByteSize(0) : ByteSize(bytes);
}

bool File::exists() const
{
    std::error_code error;
    const auto status = fs::status(native(*this), error);
    // Anything that is not a folder counts, devices and pipes included, which is wider than
    // isFile().
    return isUsable(*this) && fs::exists(status) && !fs::is_directory(status);
}

// Reads to the end of the file and returns nothing on any failure, never a partial content. An
// empty file gives an empty buffer, which is different from nothing.
std::optional<ByteBuffer> File::readBinary() const
{
    if (!isUsable(*this))
        return std::nullopt;
    const int fd = ::open(string().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info = {};
    // Opening a folder for reading succeeds on Linux, so it has to be turned away here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    ByteBuffer content;
    // The size only saves reallocations. The loop goes on until read returns 0, so files that
    // grow, or that report size 0 as under /proc, are read in full.
    if (S_ISREG(info.st_mode))
        content.reserve(static_cast<size_t>(info.st_size));
    uint8_t chunk[65536];
    while (true) {
        const ssize_t count = ::read(fd, chunk, sizeof(chunk));
        if (count < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        content.insert(content.end(), chunk, chunk + count);
    }
    ::close(fd);
    return content;
}

// Splits at '\n' and drops one '\r' before it: "a\r\nb\n" gives "a" and "b", with no empty line
// for the final newline. Empty lines in between are kept. An unreadable file gives no lines, just
// like an empty one.
std::vector<std::string> File::readText() const
{
    std::vector<std::string> lines;
    const std::optional<ByteBuffer> content = readBinary();
    if (!content)
        return lines;
    const std::string_view text = ByteBufferView(*content).toStringView();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = next;
    }
    return lines;
}

bool File::writeBinary(ByteBufferView data) const
{
    // The root passes isUsable but has no file name, so it is refused here.
    if (!isUsable(*this) || filename().empty())
        return false;
    return AtomicFile::writeFile(string(), data.data(), data.size()).has_value();
}

// Renames within the same folder, so "dir/a.txt" with "b.txt" becomes "dir/b.txt". An existing
// file of that name is replaced, as rename(2) does.
bool File::rename(std::string_view bareName)
{
    if (!isUsable(*this) || !isBareName(bareName))
        return false;
    const size_t slash = string().rfind('/');
    const std::string renamed = slash == std::string::npos
                                    ? std::string(bareName)
                                    : string().substr(0, slash + 1) + std::string(bareName);
    if (::rename(string().c_str(), renamed.c_str()) != 0)
        return false;
    // The object takes the new path only after the system call succeeded; after a failure it still
    // names the existing file.
    static_cast<Path &>(*this) = Path(renamed);
    return true;
}

// Refuses folders and also links to folders, since isDirectory follows links. Any other link is
// removed itself and its target stays.
bool File::remove() const
{
    if (!isUsable(*this) || isDirectory())
        return false;
    return ::unlink(string().c_str()) == 0;
}

// ---- TemporaryFile -------------------------------------------------------------------------

TemporaryFile::TemporaryFile(const Path &pattern, int policy)
    : m_policy(policy)
{
    const Path full = pattern.isRelative() ? Path(tempDirectory()) / pattern : pattern;
    std::string created = full.string();
    const int fd = isUsable(full) ? createUnique(full.string(), 0600, created) : -1;
    // The path is set even when creation failed, so the object then names the last candidate.
    // m_created stays the mark of ownership, and without it nothing is deleted later.
    static_cast<Path &>(*this) = Path(created);
    // The descriptor was needed only to claim the name exclusively. The empty file stays behind,
    // readable and writable for its owner alone.
    if (fd >= 0) {
        ::close(fd);
        m_created = true;
    }
}

TemporaryFile::~TemporaryFile()
{
    if (m_created && m_policy == DeleteOnDestruction)
        ::unlink(string().c_str());
}

// The base moves only the path, so the policy and the mark can still be read from `other`.
// Clearing its mark leaves one owner, otherwise both destructors would unlink the file.
TemporaryFile::TemporaryFile(TemporaryFile &&other) noexcept
    : File(std::move(other))
    , m_policy(other.m_policy)
    , m_created(std::exchange(other.m_created, false))
{
}

TemporaryFile &TemporaryFile::operator=(TemporaryFile &&other) noexcept
{
    if (this != &other) {
        // The file owned so far must be removed before its path is overwritten, because nothing
        // would remember it afterwards. The self-assignment test keeps this from deleting the very
        // file being assigned.
        if (m_created && m_policy == DeleteOnDestruction)
            ::unlink(string().c_str());
        static_cast<File &>(*this) = std::move(other);
        m_policy = other.m_policy;
        m_created = std::exchange(other.m_created, false);
    }
    return *this;
}

// Builds a name and creates nothing. For "a.xml" it gives "./.a.xml." plus 12 hex digits and
// ".tmp", the form that isTemporaryNameOf recognises. It lies in the target's folder, so a later
// rename does not cross file systems.
Path temporaryPathFor(const File &target)
{
    static thread_local std::random_device device;
    std::string name = "." + target.filename() + ".";
    for (int i = 0; i < 12; ++i)
        name += randomHexDigit(device);
    name += ".tmp";
    const Directory folder = target.parentDirectory();
    return folder.empty() ? Path(name) : Path(folder) / Path(name);
}

namespace {

// A staging folder of a multi-file writer: regular files only, removed with the folder.
bool removeStagingFolder(int parentFd, const char *name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // From here on the listing owns the descriptor and closedir closes it, which is why only the
    // failure branch closes it directly.
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> files;
    bool onlyFiles = true;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        struct stat info = {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode)) {
            // A subfolder or link shows that this is no plain staging folder. As names are only
            // collected in this loop, nothing has been deleted yet and the folder stays complete.
            onlyFiles = false;
            break;
        }
        files.emplace_back(entryName);
    }
    if (onlyFiles)
        for (const std::string &file : files)
            ::unlinkat(fd, file.c_str(), 0);
    ::closedir(listing);
    // The system removes a folder only when it is empty, so a file added since the listing, or one
    // that could not be unlinked, makes this fail and is not lost.
    return onlyFiles && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// Removes the temporary file or staging folder `name` unless a live process holds it.
bool removeIfUnheld(int folderFd, const char *name, const struct stat &info)
{
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return false;
    // The lock stays open until the removal is done. Releasing it earlier would let a writer take
    // hold of the entry between the check and the unlink.
    const int lock = lockUnheld(folderFd, name, S_ISDIR(info.st_mode));
    if (lock < 0)
        return false;
    const bool removed = S_ISREG(info.st_mode) ? ::unlinkat(folderFd, name, 0) == 0
                                               : removeStagingFolder(folderFd, name);
    ::close(lock);
    return removed;
}

}  // namespace

// Clears leftovers of earlier saves of this one target, both files and staging folders, and
// returns how many went. An entry must match the target's name, be old enough and be held by
// nobody.
int removeStaleTemporaries(const File &target)
{
    const std::string name = target.filename();
    if (!isUsable(target) || !isBareName(name))
        return 0;
    const std::string folder = target.parentDirectory().string();
    DIR *listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return 0;
    // This descriptor belongs to the listing, so it must not be closed separately or used after
    // closedir.
    const int folderFd = ::dirfd(listing);
    const time_t staleBefore = ::time(nullptr) - kStaleTemporaryAgeSeconds;
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryNameOf(entry->d_name, name))
            continue;
        // lstat semantics: a link with a matching name is not ours to remove or follow.
        struct stat info = {};
        // A recent one may belong to a save still running elsewhere: only old ones are stale.
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || info.st_mtime >= staleBefore)
            continue;
        if (removeIfUnheld(folderFd, entry->d_name, info))
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

// Marks a temporary file or staging folder as in use and returns the descriptor that carries the
// lock; the caller owns it, and closing it ends the hold. Shared locks tolerate each other, so
// several holders are possible. On failure the result is -1 and errno tells why.
int holdTemporary(const std::string &path)
{
    // A lock for reading needs only read access. O_NONBLOCK keeps the open from waiting for a
    // writer should the path be a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !lockDescriptor(fd, S_ISDIR(info.st_mode), false)) {
        // close may change errno, so the reason is saved first. The two codes a refused record
        // lock can give are then mapped to the one flock uses, so callers test for EWOULDBLOCK
        // alone.
        const int error = errno;
        ::close(fd);
        errno = error == EACCES || error == EAGAIN ? EWOULDBLOCK : error;
        return -1;
    }
    return fd;
}

namespace {

// Cleans one folder and then its subfolders, returning the total removed. The caller keeps
// ownership of `folderFd`.
int removeUnheldBelow(int folderFd, int depth)
{
    // Project folders are a few levels deep; the bound only guards against odd trees.
    if (depth > 32)
        return 0;
    // Opening "." gives a separate descriptor that fdopendir may take over, so that closedir does
    // not close the caller's one.
    const int listingFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listingFd < 0)
        return 0;
    DIR *listing = ::fdopendir(listingFd);
    if (!listing) {
        ::close(listingFd);
        return 0;
    }
    int removed = 0;
    std::vector<std::string> folders;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info = {};
        if (::fstatat(listingFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // An entry with a temporary name is either removed or left whole. A staging folder that is
        // still held is not searched, so its files stay.
        if (isTemporaryName(name)) {
            if (removeIfUnheld(listingFd, entry->d_name, info))
                ++removed;
        } else if (S_ISDIR(info.st_mode)) {
            folders.emplace_back(name);
        }
    }
    // Subfolders wait until the listing has been read, but it stays open because they are opened
    // relative to it. O_NOFOLLOW keeps a folder swapped for a link from leading out of the tree.
    for (const std::string &name : folders) {
        const int child
            = ::openat(listingFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        removed += removeUnheldBelow(child, depth + 1);
        ::close(child);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace

// Looks at this folder alone and at regular files only, so staging folders stay. There is no age
// limit: the lock alone decides, and a temporary whose writer has not called holdTemporary counts
// as abandoned.
int removeUnheldTemporaryFiles(const Directory &folder)
{
    if (!isUsable(folder))
        return 0;
    const int fd = ::open(folder.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat info = {};
        // lstat semantics: a link with a matching name is not ours to remove or follow.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (removeIfUnheld(fd, entry->d_name, info))
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

bool isTemporaryFileName(std::string_view name)
{
    return isTemporaryName(name);
}

// Goes through the whole tree and removes staging folders too, again without an age limit. The
// descriptor is closed here because removeUnheldBelow works on one of its own.
int removeUnheldTemporaries(const Directory &folder)
{
    if (!isUsable(folder))
        return 0;
    const int fd = ::open(folder.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int removed = removeUnheldBelow(fd, 0);
    ::close(fd);
    return removed;
}

// ---- Locations -----------------------------------------------------------------------------

Directory homeDirectory()
{
    const char *home = std::getenv("HOME");
    if (home && *home)
        return Directory(home);
    std::vector<char> buffer(16384);
    struct passwd entry = {};
    struct passwd *result = nullptr;
    // The call also returns 0 when the user has no entry, and then `result` is null. The strings
    // of `entry` lie in `buffer`, so the path must be copied out before the function ends.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir)
        return Directory(result->pw_dir);
    return Directory("/");
}

Directory tempDirectory()
{
    // An empty TMPDIR is treated like an unset one, otherwise relative patterns would not end up
    // in a temporary folder.
    const char *tmp = std::getenv("TMPDIR");
    return Directory(tmp && *tmp ? tmp : "/tmp");
}

}  // namespace Quarvex::Filesystem
