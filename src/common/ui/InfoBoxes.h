#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

class QMessageBox;
class QWidget;

namespace Quarvex::UI {

/// The modal about dialog: logo, version, documentation, change log, user forum and the
/// acknowledgments read from the documentation folder. Returns when it was closed.
void showAboutDialog(QWidget *parent);

/// A new, not yet shown box listing the acknowledged models (name, authors, website, licence)
/// with a button that copies the JSON to the clipboard without closing the box. Values are shown
/// as text, never as markup, and only http(s) websites become links.
QMessageBox *acknowledgmentsMessageBox(const nlohmann::json &acknowledgments, QWidget *parent,
                                       bool deleteOnClose);

/// The rich text of the acknowledgments box (one block per model, in key order).
QString acknowledgmentsText(const nlohmann::json &acknowledgments);

}  // namespace Quarvex::UI
