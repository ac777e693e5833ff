#pragma once

#include <Quarvex/Core/Progress.h>
#include <Quarvex/Data/Modality.h>

#include <QJsonObject>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quarvex {

class Properties;
namespace Filesystem {
class Url;
}
namespace Network {
class AuthorizationProvider;
}

/// One window-level preset of an imaging modality.
struct WindowingPreset
{
    bool isNew = false;  ///< added by the user and not yet sent to the server
    std::string name;
    double window = 0.0;
    double level = 0.0;

    bool operator==(const WindowingPreset &o) const
    {
        return isNew == o.isNew && name == o.name && window == o.window && level == o.level;
    }
};

/// The annotation page's window-level presets per modality, shared by every dataset of that
/// modality. Modalities keep the order in which they were first seen, presets the order in
/// which they were added. Local projects keep the table in the page's settings block, server
/// projects in the project's metadata on the server. Plain value: a copy may go to a worker.
class WindowingPresetTable
{
public:
    using Entry = std::pair<Modality, std::vector<WindowingPreset>>;

    /// Presets of the modality, an empty entry being created the first time it is asked for.
    std::vector<WindowingPreset> &presets(Modality modality);
    /// Presets of the modality, or none when it has no entry.
    const std::vector<WindowingPreset> *find(Modality modality) const;
    void add(Modality modality, WindowingPreset preset);
    void clear() { m_entries.clear(); }
    const std::vector<Entry> &entries() const { return m_entries; }
    /// Number of presets with `isNew` set, over all modalities.
    int newCount() const;

    /// Replaces the table with the "windowingPresets" block of the settings (presets read are
    /// not new). A modality block whose name is not a decimal integer, or a preset without a
    /// readable "window" or "level", is skipped with a warning. False when the settings hold
    /// no "windowingPresets" block (the table is then empty).
    bool configure(const Properties &settings);
    /// Writes "windowingPresets" (created; modalities without presets are left out).
    void configuration(Properties &settings) const;

    /// Replaces the table with the presets of a server project's metadata
    /// ("ui_settings" / "windowing_presets" / modality name / [{name, window, level}]).
    void readMetaData(const QJsonObject &metaData);
    /// The metadata with the new presets appended to the server's list of their modality; every
    /// other key passes through unchanged. Empty when there is nothing new to send.
    std::optional<QJsonObject> metaDataWithNewPresets(const QJsonObject &metaData) const;

private:
    std::vector<Entry> m_entries;
};

/// The presets stored in a server project's metadata. After a failed read the table is empty
/// and a warning is logged (none when `task`, which aborts the read, was cancelled). Blocks
/// until the server answers; any thread (a worker holds a transfer handle).
WindowingPresetTable fetchServerWindowingPresets(const Filesystem::Url &projectUrl,
                                                 Network::AuthorizationProvider &provider,
                                                 Progress::Task *task = nullptr);
/// Replaces the table with fetchServerWindowingPresets(). Blocking.
void loadServerWindowingPresets(WindowingPresetTable &table, const Filesystem::Url &projectUrl,
                                Network::AuthorizationProvider &provider);
/// Appends the table's new presets to the server's lists and empties the table. Nothing is sent
/// when there is nothing new, or when the server's metadata cannot be read first (a warning is
/// logged: a write then would replace every other key and preset on the server). A failed write
/// is logged as an error. True when the metadata was stored. Blocks until the server answers;
/// any thread, with a table of its own (the page sends a copy from a worker). `task` (may be
/// null) aborts the requests.
bool storeServerWindowingPresets(WindowingPresetTable &table, const Filesystem::Url &projectUrl,
                                 Network::AuthorizationProvider &provider,
                                 Progress::Task *task = nullptr);

/// The page's persisted view settings besides the presets ("visibilityPresets",
/// "interpolationMode"). A value that is absent was not stored and leaves the page as it is.
struct AnnotationViewSettings
{
    std::optional<bool> intersectionLines2D;  ///< 2D image views show the other slices' lines
    std::optional<int> slices3D;              ///< slice display mode of the 3D image view
    std::optional<int> interpolationMode;     ///< 0 nearest, 1 linear, 2 cubic

    /// Reads the settings block. The visibility entries are only read when the block also holds
    /// "windowingPresets" (older blocks without presets keep the views as they are).
    static AnnotationViewSettings read(const Properties &settings);
    /// Writes "visibilityPresets" (always) and, for a local project, "interpolationMode".
    void write(Properties &settings, bool localProject) const;
};

}  // namespace Quarvex
