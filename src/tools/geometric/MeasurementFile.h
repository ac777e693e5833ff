#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>

#include <QString>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Quarvex {

/// The measurement file: the points of measurement lines in world millimetres, as JSON.
///
///     { "measurements": [ { "p0": [x, y, z], "p1": [x, y, z] }, null, ... ] }
///
/// A measurement is an object with one member per point, keyed "p" and the point's index; one
/// without points is null, and no measurements at all make "measurements" null. Readers find
/// points by key. Reading accepts a measurement only when every member is one of its points,
/// numbered without gaps from "p0", each an array of exactly 3 numbers (integers read as
/// doubles); other measurements are skipped, the rest are read. Any thread.
namespace MeasurementFile {

using Points = std::vector<Eigen::Vector3d>;

nlohmann::json toJson(const std::vector<Points> &measurements);
/// The accepted measurements, in the file's order. A root that is no object, an empty object
/// or one without "measurements" gives none and logs "No \"measurements\" section in Json
/// input.".
std::vector<Points> fromJson(const nlohmann::json &json);

/// The file's text: 4-space indentation, non-ASCII characters as they are, numbers in the
/// shortest form that reads back to the same double, no newline after the closing brace.
std::string text(const std::vector<Points> &measurements);

/// Writes the file atomically: a failure leaves what was there.
Utils::Expected<void, Error> write(const QString &path, const std::vector<Points> &measurements);
/// Reads a file; an unreadable file or text that is not JSON is an error naming the path,
/// and gives no measurements.
Utils::Expected<std::vector<Points>, Error> read(const QString &path);

}  // namespace MeasurementFile
}  // namespace Quarvex
