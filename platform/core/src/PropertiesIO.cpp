#include "PropertiesIODetail.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quarvex::PropertiesIO {

namespace {

using detail::Source;

constexpr const char *kStringSource = "<string>";

bool readFile(const std::string &path, std::string &out, std::string *error)
{
    auto fail = [&](int err) {
        if (error)
            *error = fmt::format("{}: cannot read file ({})", path, std::strerror(err));
        return false;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
        ::close(fd);
        return fail(err);
    }
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (true) {
        if (done == out.size())
            out.resize(out.size() + 65536);  // the file grew meanwhile
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

Source fileSource(const std::string &path)
{
    return Source{path, [path] {
                      std::string text;
                      readFile(path, text, nullptr);
                      return text;
                  }};
}

bool writeAtomically(const std::string &path, const std::string &bytes)
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

std::optional<Properties> loadFromXML(const std::string &path, std::string *error)
{
    std::string bytes;
    if (!readFile(path, bytes, error))
        return std::nullopt;
    // The parser works in place on our copy; error positions are taken from the file again.
    return detail::readXml(bytes.data(), bytes.size(), fileSource(path), error);
}

std::optional<Properties> loadFromJSON(const std::string &path, std::string *error)
{
    std::string bytes;
    if (!readFile(path, bytes, error))
        return std::nullopt;
    return detail::readJson(bytes, Source{path, [&bytes] { return bytes; }}, error);
}

std::optional<Properties> loadFromString(std::string_view text, Format format, std::string *error)
{
    Source source{kStringSource, [text] { return std::string(text); }};
    if (format == XML) {
        std::string copy(text);
        return detail::readXml(copy.data(), copy.size(), source, error);
    }
    if (format == JSON)
        return detail::readJson(text, source, error);
    if (error)
        *error = fmt::format("{}: unsupported format {}", kStringSource, int(format));
    return std::nullopt;
}

std::string saveToString(const Properties &tree, Format format, const std::string &rootName)
{
    std::string out;
    bool ok = false;
    if (format == XML)
        ok = detail::writeXml(tree, rootName, out);
    else if (format == JSON)
        ok = detail::writeJson(tree, out);
    return ok ? out : std::string();
}

bool saveToXML(const Properties &tree, const std::string &path, int /*options*/,
               const std::string &rootName)
{
    std::string out;
    return detail::writeXml(tree, rootName, out) && writeAtomically(path, out);
}

bool saveToJSON(const Properties &tree, const std::string &path, int /*options*/,
                const std::string & /*rootName*/)
{
    std::string out;
    return detail::writeJson(tree, out) && writeAtomically(path, out);
}

}  // namespace Quarvex::PropertiesIO
