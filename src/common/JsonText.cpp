#include "common/JsonText.h"

#include <QString>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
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

/// The form in which two names compare equal exactly when Qt's reader takes them for one: a
/// plain ASCII name as it stands (no escape, no NUL, nothing Qt would decode differently), any
/// other one decoded as Qt decodes it (invalid UTF-8 included) and spelled in UTF-8 again. Qt
/// compares two names of one length only up to a NUL character, so "a\0b" repeats "a\0c".
std::string nameKey(const QByteArray &text, int &i)
{
    const int begin = i + 1;
    int end = begin;
    bool plain = true;
    while (end < text.size() && text[end] != '"' && text[end] != '\\') {
        const auto byte = static_cast<unsigned char>(text[end]);
        plain = plain && byte != 0 && byte < 0x80;
        ++end;
    }
    if (plain && end < text.size() && text[end] == '"') {
        i = end + 1;
        return std::string(text.constData() + begin, std::size_t(end - begin));
    }
    QString value = readString(text, i, true);
    if (const int nul = value.indexOf(QChar(0)); nul >= 0)
        value = value.left(nul + 1) + QString::number(value.size());
    return value.toUtf8().toStdString();
}

/// The names of one open object so far: looked up in place while few, hashed once many.
class ObjectNames
{
public:
    void clear()
    {
        m_names.clear();
        m_hashed.reset();
    }
    /// False when the name was there already.
    bool insert(std::string name)
    {
        if (m_hashed)
            return m_hashed->insert(std::move(name)).second;
        if (std::find(m_names.begin(), m_names.end(), name) != m_names.end())
            return false;
        m_names.push_back(std::move(name));
        if (m_names.size() > kInPlace) {
            m_hashed = std::make_unique<std::unordered_set<std::string>>(
                std::make_move_iterator(m_names.begin()), std::make_move_iterator(m_names.end()));
            m_names.clear();
        }
        return true;
    }

private:
    static constexpr std::size_t kInPlace = 24;
    std::vector<std::string> m_names;
    std::unique_ptr<std::unordered_set<std::string>> m_hashed;
};

/// Whether an object of the text names a member twice. Only the structure is followed (strings,
/// brackets, commas), as leniently as any reader: text that no reader takes is left to Qt's,
/// which reports it. One pass, with the names' storage of each nesting level kept for the next
/// object at that level.
bool repeatsAName(const QByteArray &text)
{
    // Per open bracket, innermost last: whether it is an object, and the names of each level.
    std::vector<bool> isObject;
    std::vector<ObjectNames> names;
    char previous = 0;  // the last character outside strings that is no blank
    for (int i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const bool isName
                = !isObject.empty() && isObject.back() && (previous == '{' || previous == ',');
            if (isName) {
                if (!names[isObject.size() - 1].insert(nameKey(text, i)))
                    return true;
            } else {
                readString(text, i, false);
            }
            previous = '"';
            continue;
        }
        if (c == '{' || c == '[') {
            isObject.push_back(c == '{');
            if (names.size() < isObject.size())
                names.emplace_back();
            names[isObject.size() - 1].clear();
        } else if ((c == '}' || c == ']') && !isObject.empty()) {
            isObject.pop_back();
        }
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
