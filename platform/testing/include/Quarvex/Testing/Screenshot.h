#pragma once

class QString;
class QWidget;

namespace Quarvex::Testing {

/// Lets pending layout settle for `eventRounds` rounds of the event loop, then grabs `widget` into
/// the PNG at `path`. Prints the path on success; on failure (no widget, or the file could not be
/// written) complains on stderr and returns false.
bool saveScreenshot(QWidget *widget, const QString &path, int eventRounds);

}  // namespace Quarvex::Testing
