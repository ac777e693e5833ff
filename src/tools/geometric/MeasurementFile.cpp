/*
 * Converts measurement points to JSON and back, and moves that JSON to and from disk. Writing goes
 * through toJson() and text() to an atomic write. Reading parses the bytes, then fromJson() hands
 * each entry to readMeasurement(), which takes it whole or not at all. File and syntax failures
 * come back as errors, while valid JSON without usable measurements gives an empty list.
 */
#include "tools/geometric/MeasurementFile.h"

#include "io/AtomicWrite.h"

#include <Quarvex/Core/Log.h>

#include <QByteArray>
#include <QFile>

#include <string>

namespace Quarvex::MeasurementFile {

namespace {

std::string pointKey(std::size_t index)
{
    return "p" + std::to_string(index);
}

/// A point: an array of exactly 3 numbers.
bool readPoint(const nlohmann::json &value, Eigen::Vector3d &point)
{
    if (!value.is_array() || value.size() != 3)
        return false;
    // Coordinates are stored while they are checked, so a failure at the third leaves two written;
    // readMeasurement() drops such a point.
    for (std::size_t i = 0; i < 3; ++i) {
        if (!value[i].is_number())
            return false;
        point[Eigen::Index(i)] = value[i].get<double>();
    }
    return true;
}

/// How many points a measurement value must hold to be read whole.
std::size_t sizeOf(const nlohmann::json &value)
{
    if (value.is_null())
        return 0;
    if (value.is_object() || value.is_array())
        return value.size();
    return 1;
}

/// The measurement's points, when all of its members are its points "p0", "p1", ...
std::optional<Points> readMeasurement(const nlohmann::json &value)
{
    Points points;
    if (value.is_object())
        for (std::size_t i = 0;; ++i) {
            // Looked up by key because key order is no guide to point order: as text, "p10" sorts
            // before "p2".
            const auto member = value.find(pointKey(i));
            Eigen::Vector3d p;
            if (member == value.end() || !readPoint(*member, p))
                break;
            points.push_back(p);
        }
    // Comparing counts catches gaps and foreign members. With "p0" and "p2" the loop stops at the
    // missing "p1", and 1 point against 2 members is rejected. Null gives 0 against 0 and is
    // accepted as a measurement without points.
    if (points.size() != sizeOf(value))
        return std::nullopt;
    return points;
}

}  // namespace

nlohmann::json toJson(const std::vector<Points> &measurements)
{
    // Null becomes an array at the first push_back, and a measurement becomes an object at its
    // first key, so either stays null when nothing is put in.
    nlohmann::json list = nullptr;
    for (const Points &points : measurements) {
        nlohmann::json measurement = nullptr;
        for (std::size_t i = 0; i < points.size(); ++i)
            measurement[pointKey(i)] = {points[i].x(), points[i].y(), points[i].z()};
        list.push_back(std::move(measurement));
    }
    return nlohmann::json{{"measurements", std::move(list)}};
}

std::vector<Points> fromJson(const nlohmann::json &json)
{
    if (!json.is_object() || json.empty() || !json.contains("measurements")) {
        QVX_LOG_ERROR("", "No \"measurements\" section in Json input.");
        return {};
    }
    const nlohmann::json &list = json["measurements"];
    std::vector<Points> out;
    const auto take = [&out](const nlohmann::json &value) {
        if (auto points = readMeasurement(value))
            out.push_back(std::move(*points));
    };
    // An object is read through its values. A lone measurement not wrapped in a list therefore
    // counts as one entry per point, each an array of 3 numbers without point keys, and all are
    // skipped.
    if (list.is_array() || list.is_object())
        for (const auto &value : list)
            take(value);
    else if (!list.is_null())
        take(list);
    return out;
}

std::string text(const std::vector<Points> &measurements)
{
    return toJson(measurements).dump(4);
}

Utils::Expected<void, Error> write(const QString &path, const std::vector<Points> &measurements)
{
    const std::string content = text(measurements);
    if (path.isEmpty() || !IO::atomicWrite(path, QByteArray(content.data(), int(content.size())))) {
        QVX_LOG_ERROR("", "Failed to write measurements json {}", path.toStdString());
        return makeError(Error::Code::Io,
                         "Could not write the measurements to " + path.toStdString() + ".");
    }
    return {};
}

Utils::Expected<std::vector<Points>, Error> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return makeError(Error::Code::Io, "Could not read " + path.toStdString() + ": "
                                              + file.errorString().toStdString() + ".");
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off: bad syntax, or an empty file, gives a discarded
    // value that is tested for below.
    const nlohmann::json json = nlohmann::json::parse(
        bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded())
        return makeError(Error::Code::FileFormat,
                         path.toStdString() + " is not a measurement file: it does not hold JSON.");
    return fromJson(json);
}

}  // namespace Quarvex::MeasurementFile
