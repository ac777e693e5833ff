/*
 * Copies settings kept by QSettings into a Properties record and keeps a version number per
 * settings name in one block of the global store. The params already present in the record decide
 * which old keys are looked up and which type each text must convert to. Text is read and
 * rewritten by the codec of that type, so the record holds the codec's own spelling. A value that
 * does not convert is logged and skipped, which leaves the param as it was.
 */
#include "GlobalSettingsStore.h"
#include "PropertiesIODetail.h"

#include <Quarvex/Core/GlobalSettings.h>
#include <Quarvex/Core/Log.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace Quarvex {

namespace {

using namespace PropertiesConversion;

constexpr const char *kMigrationsBlock = "migrations";

// Reads the text as T and writes it again, so different spellings of one value end up the same;
// nullopt when the codec refuses the text.
template <class T> std::optional<std::string> canonical(std::string_view text)
{
    T v{};
    if (!Codec<T>::read(text, v))
        return std::nullopt;
    std::string out;
    Codec<T>::write(out, v);
    return out;
}

/// The text in the form a param of type `tag` keeps; nullopt when it does not convert.
std::optional<std::string> convertTo(std::string_view tag, const std::string &text)
{
    if (tag == "bool")
        return canonical<bool>(text);
    if (tag == "int8")
        return canonical<int8_t>(text);
    if (tag == "uint8")
        return canonical<uint8_t>(text);
    if (tag == "int16")
        return canonical<int16_t>(text);
    if (tag == "uint16")
        return canonical<uint16_t>(text);
    if (tag == "int")
        return canonical<int32_t>(text);
    if (tag == "uint")
        return canonical<uint32_t>(text);
    if (tag == "int64")
        return canonical<int64_t>(text);
    if (tag == "uint64")
        return canonical<uint64_t>(text);
    if (tag == "float")
        return canonical<float>(text);
    if (tag == "double")
        return canonical<double>(text);
    // A final "i" in the tag selects integer components, otherwise they are read as doubles. With
    // a floating tag, "1, 2.5" becomes the tokens "1" and "2.5", rejoined by one space; a single
    // bad token rejects the whole value.
    if (tag.size() >= 4 && (tag.substr(0, 3) == "vec" || tag.substr(0, 3) == "mat")) {
        // Qt keeps vectors as "a, b, c" lists.
        std::string spaced = text;
        for (char &c : spaced) {
            if (c == ',')
                c = ' ';
        }
        bool integral = tag.back() == 'i';
        std::string out;
        for (std::string_view token : splitWhitespace(spaced)) {
            auto v = integral ? canonical<int64_t>(token) : canonical<double>(token);
            if (!v)
                return std::nullopt;
            if (!out.empty())
                out += ' ';
            out += *v;
        }
        return out;
    }
    // Tags not handled above keep their text unchanged, so this path cannot fail.
    return text;
}

// Lists are joined with spaces because QSettings can return comma-separated text as a string list.
// Booleans become "1" or "0", where QVariant's own text would be "true" or "false".
std::string variantText(const QVariant &v)
{
    if (v.type() == QVariant::StringList || v.type() == QVariant::List)
        return v.toStringList().join(QLatin1Char(' ')).toStdString();
    if (v.type() == QVariant::Bool)
        return v.toBool() ? "1" : "0";
    return v.toString().toStdString();
}

}  // namespace

// Stays 0 when the store has no migrations block.
int SettingsMigration::version(const std::string &name)
{
    int version = 0;
    GlobalSettingsStore::read([&](const Properties &tree) {
        if (const Properties *migrations = tree.subProperties(kMigrationsBlock))
            migrations->param(name, version);
    });
    return version;
}

bool SettingsMigration::setVersion(const std::string &name, int version)
{
    return GlobalSettingsStore::modify([&](Properties &tree) {
        tree.getOrAddSubProperties(kMigrationsBlock)->setParam(name, version);
        return true;
    });
}

bool SettingsMigration::migrateQt(const std::string &group, const std::string &name,
                                  Properties &current)
{
    QSettings qt(QStringLiteral("Quarvex"), QCoreApplication::applicationName());
    qt.beginGroup(QString::fromStdString(group));
    bool anyRead = false;
    for (auto &p : PropertiesIO::detail::Access::params(current)) {
        QString key = QString::fromStdString(std::string(p.name()));
        if (!qt.contains(key))
            continue;
        QVariant value = qt.value(key);
        if (p.isList()) {
            // Drops the first five characters of the list type and uses the rest as the tag for
            // convertTo.
            std::string_view elem = p.type().substr(5);
            std::vector<std::string> items;
            bool ok = true;
            // A list is taken whole or not at all: one failed item clears ok, and the items
            // converted so far are dropped.
            for (const QString &item : value.toStringList()) {
                auto converted = convertTo(elem, item.toStdString());
                ok = ok && converted;
                if (converted)
                    items.push_back(std::move(*converted));
            }
            if (!ok) {
                QVX_LOG_WARN("SettingsMigration", "Skipping old setting \"{}\": no {}", p.name(),
                             p.type());
                continue;
            }
            p.mutableItems() = std::move(items);
        } else {
            auto converted = convertTo(p.type(), variantText(value));
            if (!converted) {
                QVX_LOG_WARN("SettingsMigration", "Skipping old setting \"{}\": no {}", p.name(),
                             p.type());
                continue;
            }
            p.setText(*converted);
        }
        anyRead = true;
    }
    qt.endGroup();
    // Runs even when no old key was found, so an empty old group is also recorded as version 1;
    // the return value tells the two cases apart.
    GlobalSettings::storeRecord(name, current);
    setVersion(name, 1);
    return anyRead;
}

}  // namespace Quarvex
