/*
 * Free helper functions shared across the application: random names, the label colour table, a
 * text form for sets of flags, paths, display texts and parameter reading, next to the globals
 * that hold the Python bridge and interpreter. Most functions work from their arguments alone. The
 * random text functions share one engine that seeds itself on first use, while the alphabet, the
 * colour table and the user data path are function-local statics, built on the first call and then
 * kept. vecBoolToString and stringToVecBool form a pair and must change together.
 */
#include "common/Utils.h"

#include "common/PythonSetUp.h"
#include "common/VindraPythonBridgeInterface.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Math.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/String.h>
#include <Quarvex/Data/ImageDescriptor.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include <Eigen/LU>

#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace Quarvex::Utils {

std::unique_ptr<VindraPythonBridgeInterface> g_pythonBridge;
PythonInterpreterInterface *g_pythonInterpreter = nullptr;

// The signal is built on the first call, so code that runs during static initialisation can
// already connect to it.
Signal<> &signalPythonSetUp()
{
    static Signal<> signal;
    return signal;
}

namespace {

// Unguarded on purpose: see the thread rule at randomString.
std::mt19937 rng;
bool ready = false;

// Seeds the engine once; later calls return at the flag, so randomString can call this every time.
// The flag is set last: if the random device throws, the next call tries again.
void init()
{
    if (ready)
        return;
    std::random_device device("default");
    std::vector<std::uint32_t> seeds(20);
    for (auto &seed : seeds)
        seed = device();
    std::seed_seq sequence(seeds.begin(), seeds.end());
    rng.seed(sequence);
    ready = true;
}

const QString &alphabet()
{
    static const QString letters
        = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return letters;
}

// Compares characters directly because std::isdigit depends on the locale and is undefined for
// negative char values.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads the digits at pos as a signed 32-bit number; std::stoi throws std::out_of_range on
// overflow.
int readNumber(const std::string &text, size_t &pos)
{
    const size_t start = pos;
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    // An empty run of digits is rejected here, which also covers a sign: "-3" stops at once.
    // Results are therefore zero or more, and stringToVecBool relies on that when it casts them to
    // size_t.
    if (pos == start)
        throw std::runtime_error("Expected number");
    return std::stoi(text.substr(start, pos - start));
}

}  // namespace

QString randomString(int n)
{
    QString result;
    if (n < 1)
        return result;
    result.reserve(n);
    const QString &letters = alphabet();
    init();
    // Both bounds are inclusive, hence the -1: with 62 letters the index runs from 0 to 61.
    std::uniform_int_distribution<int> index(0, letters.size() - 1);
    for (int i = 0; i < n; ++i)
        result.append(letters.at(index(rng)));
    return result;
}

QString generateUniqueID()
{
    // Uniqueness rests on chance alone, with 62^12 or about 3.2e21 possible texts; nothing is
    // compared with IDs already in use.
    return randomString(12);
}

const std::vector<Eigen::Vector4d> &colors()
{
    static const std::vector<Eigen::Vector4d> table = [] {
        std::vector<Eigen::Vector4d> entries;
        entries.reserve(256);
        entries.emplace_back(0.0, 0.0, 0.0, 0.0);
        // The 255 generated colours follow the transparent entry, so label value n finds its
        // colour at index n without an offset.
        for (const auto &color : Math::generateUniqueColors(255, true))
            entries.emplace_back(color[0], color[1], color[2], 1.0);
        return entries;
    }();
    return table;
}

std::string vecBoolToString(const std::vector<bool> &flags)
{
    std::string text;
    size_t i = 0;
    while (i < flags.size()) {
        if (!flags[i]) {
            ++i;
            continue;
        }
        const size_t first = i;
        // Stops on the last set flag of the run, not after it. With flags 1, 2, 3 and 7 set, first
        // is 1 and i ends at 3, giving "1-3"; the run at 7 has i equal to first and gives just
        // "7".
        while (i + 1 < flags.size() && flags[i + 1])
            ++i;
        if (!text.empty())
            text += '|';
        text += std::to_string(first);
        if (i > first)
            text += '-' + std::to_string(i);
        ++i;
    }
    return text;
}

// Each pass reads one number or range plus the separator after it. For "1-3|7" and count 8, the
// first pass sets flags 1 to 3 and the second sets 7. Empty text leaves every flag false, ranges
// may overlap or come in any order, and one trailing "|" is accepted.
std::vector<bool> stringToVecBool(const std::string &text, size_t count)
{
    std::vector<bool> flags(count, false);
    size_t pos = 0;
    while (pos < text.size()) {
        const int first = readNumber(text, pos);
        // The check comes before any flag is written, as operator[] below does not test its index.
        // With count 0 every number is rejected.
        if (static_cast<size_t>(first) >= count)
            throw std::runtime_error("Range number higher than expected");
        int last = first;
        if (pos < text.size() && text[pos] == '-') {
            ++pos;
            last = readNumber(text, pos);
            if (static_cast<size_t>(last) >= count || first > last)
                throw std::runtime_error("Range number higher than expected");
        }
        if (pos < text.size()) {
            if (text[pos] != '|')
                throw std::runtime_error("Unexpected character");
            ++pos;
        }
        for (int i = first; i <= last; ++i)
            flags[static_cast<size_t>(i)] = true;
    }
    return flags;
}

QString elideName(const QString &name, int maxLength, const std::string &middle)
{
    if (name.size() <= maxLength)
        return name;
    // A middle text longer than maxLength leaves only the middle text.
    const int keep = std::max(0, (maxLength - static_cast<int>(middle.size())) / 2);
    return name.left(keep) + QString::fromStdString(middle) + name.right(keep);
}

std::string vindraUserDataPath()
{
    static const std::string path
        = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    return path;
}

std::string modelsLocalDirDefault()
{
    // Only the user data folder is cached. The application name is read on each call, so a call
    // made before the name is set can give another folder.
    const Filesystem::Path path = Filesystem::Path(vindraUserDataPath()) / "Quarvex"
                                  / QCoreApplication::applicationName().toStdString() / "mlmodels/";
    return path.string();
}

std::string logFileLocation()
{
    for (const auto &sink : Log::getSinks()) {
        if (const auto file = std::dynamic_pointer_cast<Log::FileSink>(sink))
            return file->path();
    }
    return {};
}

Filesystem::Path filenameFromContentDisposition(const std::string &header)
{
    std::string value;
    bool found = false;
    size_t start = 0;
    // Start may equal the header size after a trailing ";", which yields one empty part; after the
    // last part it is size + 1 and the loop ends. In "attachment; filename=a.zip" the first part
    // has no "=" and is skipped, and the second gives "a.zip". The first match wins.
    while (!found && start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string part
            = String::trimCopy(std::string_view(header).substr(start, end - start));
        start = end + 1;
        const size_t equals = part.find('=');
        if (equals == std::string::npos)
            continue;
        if (String::iEquals(String::trimCopy(std::string_view(part).substr(0, equals)),
                            "filename")) {
            value = part.substr(equals + 1);
            found = true;
        }
    }
    if (!found)
        return {};
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // Only the last component counts, so a name can never lead out of the download folder.
    const std::string name = String::trimCopy(std::filesystem::path(value).filename().string());
    // A value ending in a slash has an empty last component, and "a/.." has "..", so folder forms
    // end up here.
    if (name.empty() || name == "." || name == "..")
        return {};
    return Filesystem::Path(name);
}

std::pair<QString, QString> volumeDisplay(size_t count, const ImageDescriptor &descriptor,
                                          Eigen::Matrix4d matrix)
{
    const bool volume = descriptor.dimension() == 3;
    double pixelSize = descriptor.spacing.x() * descriptor.spacing.y();
    if (volume)
        pixelSize *= descriptor.spacing.z();
    // The absolute value keeps the size positive when the matrix mirrors an axis. A matrix that
    // scales three axes by 2 has determinant 8, so each voxel counts for an eighth.
    pixelSize /= std::abs(matrix.determinant());
    double value = pixelSize * static_cast<double>(count);

    QString unit;
    if (!descriptor.isMetric) {
        unit = count == 1 ? QStringLiteral("unit") : QStringLiteral("units");
    } else if (!volume) {
        // Values are in mm² and the limits are exclusive: 1000 stays "1000.00" mm², 2500 becomes
        // "25.00" cm² and 250000 becomes "25.00" dm². The larger limit must be tested first, since
        // it also passes the smaller one.
        if (value > 100000) {
            value /= 10000;
            unit = QString::fromUtf8("dm²");
        } else if (value > 1000) {
            value /= 100;
            unit = QString::fromUtf8("cm²");
        } else {
            unit = QString::fromUtf8("mm²");
        }
    } else {
        // Same scheme in mm³: 25000 becomes "25.00" cm³ and 2e7 becomes "20.00" dm³.
        if (value > 1e7) {
            value /= 1e6;
            unit = QString::fromUtf8("dm³");
        } else if (value > 10000) {
            value /= 1000;
            unit = QString::fromUtf8("cm³");
        } else {
            unit = QString::fromUtf8("mm³");
        }
    }
    // QString::number formats in the C locale, so the decimal separator is a point whatever the
    // user's language.
    return {QString::number(value, 'f', 2), unit};
}

QString validityToError(Seg::LabelValidity validity)
{
    // Without a default label, compilers that check enum switches can report an enumerator that
    // has no message yet.
    switch (validity) {
    case Seg::InvalidModality:
        return QStringLiteral("invalid modality");
    case Seg::NotUInt8:
        return QStringLiteral("labels must be of type unsigned char");
    case Seg::NotSingleChannel:
        return QStringLiteral("labels must be single channel");
    case Seg::SizeMismatch:
        return QStringLiteral("mismatch between image size of data and labels");
    case Seg::FrameCountMismatch:
        return QStringLiteral("mismatch between data and labels frame number");
    case Seg::WrongSpacing:
        return QStringLiteral("wrong spacing in labels");
    case Seg::Valid:
        break;
    }
    return {};
}

bool paramToQString(const Properties &properties, const char *name, QString &out)
{
    std::string text;
    if (!properties.param(name, text))
        return false;
    out = QString::fromStdString(text);
    return true;
}

}  // namespace Quarvex::Utils
