#include "common/JsonText.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace Quarvex::Utils {

namespace {

/// The string that starts at text[i] (a '"') with its escapes decoded, when `decode`; `i` moves
/// past its end.
QString readString(const QByteArray &text, int &i, bool decode)
{
    QString value;
    int plain = ++i;
    // Appends the text from `plain` up to `end` and moves `plain` there.
    const auto flush = [&](int end) {
        if (decode && end > plain)
            value += QString::fromUtf8(text.constData() + plain, end - plain);
        plain = end;
    };
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
            ++i;
            continue;
        }
        flush(i);
        if (++i >= text.size())
            break;
        const char escaped = text[i++];
        switch (escaped) {
        case 'b':
            value += QChar('\b');
            break;
        case 'f':
            value += QChar('\f');
            break;
        case 'n':
            value += QChar('\n');
            break;
        case 'r':
            value += QChar('\r');
            break;
        case 't':
            value += QChar('\t');
            break;
        case 'u': {
            bool ok = false;
            const ushort unit = text.mid(i, 4).toUShort(&ok, 16);
            value += QChar(ok ? unit : 0xfffd);
            i = std::min(i + 4, int(text.size()));
            break;
        }
        default:
            value += QChar::fromLatin1(escaped);
        }
        plain = i;
    }
    flush(std::min(i, int(text.size())));
    ++i;
    return value;
}

/// Whether an object of the text names a member twice. Only the structure is followed (strings,
/// brackets, commas), as leniently as any reader: text that no reader takes is left to Qt's,
/// which reports it.
bool repeatsAName(const QByteArray &text)
{
    // Per open bracket, innermost last: the names of an object so far, null for an array.
    std::vector<std::unique_ptr<std::set<QString>>> open;
    char previous = 0;  // the last character outside strings that is no blank
    for (int i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const bool isName
                = !open.empty() && open.back() && (previous == '{' || previous == ',');
            QString value = readString(text, i, isName);
            // Qt compares two names of one length only up to a NUL character: "a\0b" repeats
            // "a\0c" for it.
            if (const int nul = value.indexOf(QChar(0)); nul >= 0)
                value = value.left(nul + 1) + QString::number(value.size());
            if (isName && !open.back()->insert(value).second)
                return true;
            previous = '"';
            continue;
        }
        if (c == '{')
            open.push_back(std::make_unique<std::set<QString>>());
        else if (c == '[')
            open.push_back(nullptr);
        else if ((c == '}' || c == ']') && !open.empty())
            open.pop_back();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            previous = c;
        ++i;
    }
    return false;
}

}  // namespace

QJsonDocument jsonDocument(const QByteArray &text, QJsonParseError *error)
{
    if (repeatsAName(text)) {
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            error->offset = 0;
        }
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(text, error);
}

}  // namespace Quarvex::Utils
