#pragma once

#include <Quarvex/Seg/LabelValidity.h>

#include <QString>

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quarvex {

class Properties;
class PythonInterpreterInterface;
class VindraPythonBridgeInterface;
struct ImageDescriptor;

namespace Filesystem {
class Path;
}

namespace Utils {

/// Owning pointer to the Python bridge; set at start-up, destroyed at program exit.
extern std::unique_ptr<VindraPythonBridgeInterface> g_pythonBridge;
/// The platform's Python interpreter (not owned); set at start-up, may stay null.
extern PythonInterpreterInterface *g_pythonInterpreter;

/// n random characters from A-Z, a-z, 0-9; n < 1 gives "".
/// Not thread-safe: the shared engine is unguarded, so callers must be the GUI thread or the
/// one project-loading task, never two threads at once.
QString randomString(int n);

/// 12 random characters from A-Z, a-z, 0-9 (same thread rule as randomString).
QString generateUniqueID();

/// The 256-entry label colour table, RGBA in 0..1, indexed by label value; entry 0 is transparent.
const std::vector<Eigen::Vector4d> &colors();

/// Ascending runs of set flags joined by "|", e.g. "1-3|7"; no set flag gives "".
std::string vecBoolToString(const std::vector<bool> &flags);

/// Inverse of vecBoolToString for count flags; throws std::runtime_error on malformed text.
std::vector<bool> stringToVecBool(const std::string &text, size_t count);

/// Shortens a name longer than maxLength to its head, the middle text and its tail.
QString elideName(const QString &name, int maxLength, const std::string &middle);

/// The user's generic writable data folder, computed once.
std::string vindraUserDataPath();

/// Local model folder: user data / "Quarvex" / application name / "mlmodels/".
std::string modelsLocalDirDefault();

/// Path of the first file sink of the log, or "" when the log does not write to a file.
std::string logFileLocation();

/// File name from an HTTP Content-Disposition value (plain or quoted "filename" only), or an
/// empty path when it names none or names a folder.
Filesystem::Path filenameFromContentDisposition(const std::string &header);

/// Area (2D) or volume (3D) of count pixels as (number text, unit text).
std::pair<QString, QString> volumeDisplay(size_t count, const ImageDescriptor &descriptor,
                                          Eigen::Matrix4d matrix);

/// User message for a label-map compatibility verdict; "" for Valid and unknown verdicts.
QString validityToError(Seg::LabelValidity validity);

/// Reads the string parameter name into out; false (out untouched) when there is none.
bool paramToQString(const Properties &properties, const char *name, QString &out);

}  // namespace Utils
}  // namespace Quarvex
