/*
 * Expands variables in a style sheet in two passes. The first cuts out the "@def name value;"
 * definitions and collects them in a map; the second replaces the uses in the remaining text. The
 * sheet is rewritten in place and the map is returned, with one warning for each undefined name
 * used in the body.
 */
#include <Quarvex/Core/Log.h>
#include <Quarvex/Qt/QtHelpers.h>

#include <QRegularExpression>

#include <set>

namespace Quarvex::QtHelpers {

namespace {

// Accepts the same characters as the name group of the definition pattern below. The two must
// agree, or a defined name could not be found in full.
bool isNameChar(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// Replaces every "@<name>" whose full name (the longest run of name characters) is defined;
// names that are not defined stay and are collected in `undefined`.
QString substitute(const QString &text, const std::map<std::string, std::string> &vars,
                   std::set<std::string> *undefined)
{
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('@')) {
            out.append(c);
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < text.size() && isNameChar(text.at(end)))
            ++end;
        const std::string name = text.mid(i + 1, end - i - 1).toStdString();
        // A lone "@" has an empty name; it is copied as it stands and not reported.
        auto found = name.empty() ? vars.end() : vars.find(name);
        if (found != vars.end()) {
            out.append(QString::fromStdString(found->second));
        } else {
            if (!name.empty() && undefined)
                undefined->insert(name);
            out.append(text.mid(i, end - i));
        }
        // Continues behind the name, so inserted text is not scanned again and an "@" inside a
        // value cannot cause endless replacement.
        i = end;
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> convertStyleSheet(QString &sheet)
{
    static const QRegularExpression definition(
        QStringLiteral("@def\\s+([A-Za-z0-9_]+)\\s+([^;]*);"));

    std::map<std::string, std::string> vars;
    QString body;
    body.reserve(sheet.size());
    int last = 0;
    auto it = definition.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        body.append(sheet.midRef(last, match.capturedStart() - last));
        last = match.capturedEnd();
        // A value may use variables defined before it; a later definition replaces an earlier one.
        const QString value = substitute(match.captured(2).trimmed(), vars, nullptr);
        vars[match.captured(1).toStdString()] = value.toStdString();
    }
    body.append(sheet.midRef(last));

    std::set<std::string> undefined;
    // The body sees the finished map, so a use may stand above its definition, and the last of
    // several definitions applies throughout.
    sheet = substitute(body, vars, &undefined);
    for (const std::string &name : undefined)
        QVX_LOG_WARN("QtHelpers", "Undefined style-sheet variable @{}", name);
    return vars;
}

}  // namespace Quarvex::QtHelpers
