/*
 * Keeps window-level presets per modality and converts them to and from two stored forms: a
 * settings block keyed by modality number, and project metadata keyed by modality name. Both
 * readers clear the table first and go through presets(), which creates entries on demand. The
 * settings writer stores the whole table, whereas the metadata writer adds only presets marked as
 * new to the lists already there. The page's other view settings are read and written separately
 * as optional values, where unset means nothing was stored.
 */
#include "views/annotation/WindowingPresets.h"

#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Quarvex {

namespace {

constexpr const char *kCategory = "Vindra.AnnotationView";

// The whole text has to be a decimal integer that fits an int: "12" gives 12, while "12a", " 12",
// "+12" and an empty text give none. A negative number is accepted.
std::optional<int> parseModalityKey(const std::string &text)
{
    int value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

}  // namespace

// The returned reference points into m_entries, so adding another modality or clearing the table
// can invalidate it. Use it before asking for the next modality.
std::vector<WindowingPreset> &WindowingPresetTable::presets(Modality modality)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry &e) { return e.first == modality; });
    if (it != m_entries.end())
        return it->second;
    m_entries.emplace_back(modality, std::vector<WindowingPreset>{});
    return m_entries.back().second;
}

// Unlike presets(), this never creates an entry. The pointer is good only until the table gains a
// modality or is cleared.
const std::vector<WindowingPreset> *WindowingPresetTable::find(Modality modality) const
{
    for (const Entry &e : m_entries)
        if (e.first == modality)
            return &e.second;
    return nullptr;
}

// The preset's isNew flag is stored as the caller set it, and a preset of the same name is not
// replaced.
void WindowingPresetTable::add(Modality modality, WindowingPreset preset)
{
    presets(modality).push_back(std::move(preset));
}

int WindowingPresetTable::newCount() const
{
    int n = 0;
    for (const Entry &e : m_entries)
        n += int(std::count_if(e.second.begin(), e.second.end(),
                               [](const WindowingPreset &p) { return p.isNew; }));
    return n;
}

bool WindowingPresetTable::configure(const Properties &settings)
{
    clear();
    const Properties *block = settings.subProperties("windowingPresets");
    if (!block)
        return false;
    for (const auto &[key, modalityBlock] : block->subProperties()) {
        const std::optional<int> modality = parseModalityKey(key);
        if (!modality) {
            QVX_LOG_WARN(kCategory,
                         "Skipping window-level presets under \"{}\": not a modality number", key);
            continue;
        }
        // Keys that parse to the same number, such as "3" and "03", fill one list. The entry
        // exists even if every preset below is skipped.
        std::vector<WindowingPreset> &list = presets(Modality(*modality));
        for (const auto &[name, presetBlock] : modalityBlock->subProperties()) {
            WindowingPreset preset{false, name, 0.0, 0.0};
            if (!presetBlock->param("window", preset.window)
                || !presetBlock->param("level", preset.level)) {
                QVX_LOG_WARN(kCategory, "Skipping window-level preset \"{}\": no window or level",
                             name);
                continue;
            }
            list.push_back(std::move(preset));
        }
    }
    return true;
}

// Modalities are written as decimal numbers, the form parseModalityKey() reads back. The isNew
// flag is not stored, so presets that were new come back from configure() as not new.
void WindowingPresetTable::configuration(Properties &settings) const
{
    Properties *block = settings.getOrAddSubProperties("windowingPresets");
    for (const Entry &e : m_entries) {
        if (e.second.empty())
            continue;
        Properties *modalityBlock = block->addSubProperties(std::to_string(int(e.first)));
        for (const WindowingPreset &p : e.second) {
            Properties *presetBlock = modalityBlock->addSubProperties(p.name);
            presetBlock->setParam("window", p.window);
            presetBlock->setParam("level", p.level);
        }
    }
}

void WindowingPresetTable::readMetaData(const QJsonObject &metaData)
{
    clear();
    // Qt returns an empty object for a missing key or a value of another type, so metadata without
    // presets simply leaves the table empty.
    const QJsonObject presetsObject
        = metaData.value("ui_settings").toObject().value("windowing_presets").toObject();
    for (auto it = presetsObject.begin(); it != presetsObject.end(); ++it) {
        std::vector<WindowingPreset> &list = presets(stringToModality(it.key().toStdString()));
        for (const QJsonValue &v : it.value().toArray()) {
            const QJsonObject o = v.toObject();
            // Missing fields do not drop the preset here, unlike in configure(): the name becomes
            // empty and the numbers 0.
            list.push_back({false, o.value("name").toString().toStdString(),
                            o.value("window").toDouble(0.0), o.value("level").toDouble(0.0)});
        }
    }
}

// The lists in the given metadata are the base, and table presets that are not new are ignored.
// With two presets in the metadata and a table of two old and one new, the result holds three. The
// isNew flags stay set, so passing the result in again would append the same presets twice.
std::optional<QJsonObject>
WindowingPresetTable::metaDataWithNewPresets(const QJsonObject &metaData) const
{
    QJsonObject ui = metaData.value("ui_settings").toObject();
    QJsonObject presetsObject = ui.value("windowing_presets").toObject();
    bool appended = false;
    for (const Entry &e : m_entries) {
        const QString key = QString::fromStdString(modalityString(e.first));
        QJsonArray list = presetsObject.value(key).toArray();
        for (const WindowingPreset &p : e.second) {
            if (!p.isNew)
                continue;
            list.append(QJsonObject{{"name", QString::fromStdString(p.name)},
                                    {"window", p.window},
                                    {"level", p.level}});
            appended = true;
        }
        presetsObject.insert(key, list);
    }
    if (!appended)
        return std::nullopt;
    // Qt's JSON values are copies, so each changed level has to be inserted back into its parent,
    // from the inside out.
    ui.insert("windowing_presets", presetsObject);
    QJsonObject result = metaData;
    result.insert("ui_settings", ui);
    return result;
}

AnnotationViewSettings AnnotationViewSettings::read(const Properties &settings)
{
    AnnotationViewSettings s;
    const Properties *visibility = settings.subProperties("visibilityPresets");
    if (visibility && settings.subProperties("windowingPresets")) {
        if (const Properties *lines = visibility->subProperties("view2DMPRLines"))
            s.intersectionLines2D = lines->param("value", true);
        if (const Properties *slices = visibility->subProperties("view3DMPRLines")) {
            // Read into a local first, so slices3D stays unset when there is no readable value.
            int value = 0;
            if (slices->param("value", value))
                s.slices3D = value;
        }
    }
    int mode = 0;
    // A mode outside 0 to 2 is treated as not stored.
    if (settings.param("interpolationMode", mode) && mode >= 0 && mode <= 2)
        s.interpolationMode = mode;
    return s;
}

void AnnotationViewSettings::write(Properties &settings, bool localProject) const
{
    Properties *visibility = settings.getOrAddSubProperties("visibilityPresets");
    Properties *lines = visibility->getOrAddSubProperties("view2DMPRLines");
    // The flag is stored as 1 or 0. Unset options write no value, although their blocks are still
    // created.
    if (intersectionLines2D)
        lines->setParam("value", int(*intersectionLines2D));
    Properties *slices = visibility->getOrAddSubProperties("view3DMPRLines");
    if (slices3D)
        slices->setParam("value", *slices3D);
    if (localProject && interpolationMode)
        settings.setParam("interpolationMode", *interpolationMode);
}

}  // namespace Quarvex
