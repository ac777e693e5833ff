/*
 * Splits URL text into scheme, authority, path, query and fragment, and joins them again.
 * Constructing from text runs parse() and keeps the text exactly as given, while setters change
 * one part and call rebuild() to renew the text. Parsing does not report errors: doubtful pieces
 * are stored as found, and isValid() judges them afterwards. Parts are stored without decoding;
 * toLocalFile() decodes the path when there is a scheme.
 */
#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>

#include <fmt/format.h>

namespace Quarvex::Filesystem {

namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit accepts; whatever is left for the last line is taken as A to
// F, so 'B' gives 11.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isControl(char c)
{
    // Where char is signed, UTF-8 bytes are negative and would pass the test below 0x20 without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isSchemeText(std::string_view text)
{
    if (text.empty() || !isAlpha(text.front()))
        return false;
    for (char c : text) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool isUnreservedOrSubDelim(char c)
{
    static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
    return isAlpha(c) || isDigit(c) || kAllowed.find(c) != std::string_view::npos;
}

// reg-name of unreserved, sub-delims and percent escapes; UTF-8 bytes are let through for
// internationalised names. An IP literal is "[" hex digits, ":" and "." "]" or "[v...]".
bool isHostText(std::string_view host)
{
    if (!host.empty() && host.front() == '[') {
        // At least one character must stand between the brackets, which also makes inner.front()
        // valid below.
        if (host.size() < 3 || host.back() != ']')
            return false;
        const std::string_view inner = host.substr(1, host.size() - 2);
        const bool future = inner.front() == 'v' || inner.front() == 'V';
        for (char c : inner) {
            const bool ok = future ? (isUnreservedOrSubDelim(c) || c == ':')
                                   : (isHexDigit(c) || c == ':' || c == '.');
            if (!ok)
                return false;
        }
        return true;
    }
    for (char c : host) {
        if (static_cast<unsigned char>(c) >= 0x80)
            continue;
        if (!isUnreservedOrSubDelim(c) && c != '%')
            return false;
    }
    return true;
}

bool isUserInfoText(std::string_view userInfo)
{
    // "@" and ":" are not listed: parse() splits at the last "@", so earlier ones stay in the user
    // info.
    static constexpr std::string_view kForbidden = " \"<>\\^`{|}[]/?#";
    return userInfo.find_first_of(kForbidden) == std::string_view::npos;
}

std::optional<int> parsePort(std::string_view text)
{
    // Five digits reach at most 99999, so the sum below cannot overflow an int. "00080" gives 80,
    // while "70000" fails the range test.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

}  // namespace

Url::Url(std::string text)
    : m_text(std::move(text))
{
    parse();
}

Url::Url(std::string scheme, std::string_view authority, std::string path, std::string query,
         std::string fragment)
    : m_scheme(std::move(scheme))
    , m_path(std::move(path))
    , m_query(std::move(query))
    , m_fragment(std::move(fragment))
{
    // Also builds m_text, as setAuthority ends in rebuild().
    setAuthority(authority);
}

void Url::parse()
{
    std::string_view rest = m_text;

    // The fragment is cut before the query is sought, so "a#b?c" has the fragment "b?c" and no
    // query.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        m_fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        m_query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    // A colon before the first "/" ends the scheme only when what precedes it is a scheme;
    // otherwise the text is a path (local file names may hold colons).
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    // "10:30/log" stays a path, because a scheme must begin with a letter.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)
        && isSchemeText(rest.substr(0, colon))) {
        m_scheme = std::string(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
    }

    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest = rest.substr(2);
        const size_t pathStart = rest.find('/');
        const std::string_view authority = rest.substr(0, pathStart);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);

        m_hasAuthority = true;
        std::string_view hostPort = authority;
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            m_userInfo = std::string(authority.substr(0, at));
            hostPort = authority.substr(at + 1);
        }
        // Colons inside brackets belong to the address: "[::1]:80" gives host "[::1]" and port
        // "80".
        if (!hostPort.empty() && hostPort.front() == '[') {
            const size_t close = hostPort.find(']');
            const std::string_view after
                = close == std::string_view::npos ? std::string_view() : hostPort.substr(close + 1);
            if (close != std::string_view::npos && (after.empty() || after.front() == ':')) {
                m_host = std::string(hostPort.substr(0, close + 1));
                if (!after.empty())
                    m_port = std::string(after.substr(1));
            } else {
                m_host = std::string(hostPort);  // unclosed or trailing text: left invalid
            }
        } else {
            // Splits at the last colon. "a:b:80" leaves "a:b" as the host, which isHostText
            // refuses.
            const size_t portColon = hostPort.rfind(':');
            m_host = std::string(hostPort.substr(0, portColon));
            if (portColon != std::string_view::npos)
                m_port = std::string(hostPort.substr(portColon + 1));
        }
    }
    m_path = std::string(rest);
}

void Url::rebuild()
{
    std::string text;
    if (!m_scheme.empty())
        text += m_scheme + ":";
    if (m_hasAuthority) {
        text += "//";
        text += authority();
        // Without the slash, host "h" and path "p" would join into "//hp" and read back as one
        // host. The slash is kept in m_path, not just in the text.
        if (!m_path.empty() && m_path.front() != '/')
            m_path.insert(0, "/");
    }
    text += m_path;
    // An empty query or fragment writes no mark, so "a?" becomes "a" after the first setter call.
    if (!m_query.empty())
        text += "?" + m_query;
    if (!m_fragment.empty())
        text += "#" + m_fragment;
    m_text = std::move(text);
}

bool Url::isValid() const
{
    if (m_text.empty())
        return false;
    for (char c : m_text) {
        if (isControl(c))
            return false;
    }
    if (!m_scheme.empty() && !isSchemeText(m_scheme))
        return false;
    if (!isUserInfoText(m_userInfo) || !isHostText(m_host))
        return false;
    if (!m_port.empty() && !parsePort(m_port))
        return false;
    // Parts that the text could not carry back: they would parse into other parts.
    if (m_path.find_first_of("?#") != std::string::npos || m_query.find('#') != std::string::npos)
        return false;
    // Written without an authority, such a path would be parsed as one.
    if (!m_hasAuthority && m_path.rfind("//", 0) == 0)
        return false;
    return true;
}

std::string Url::authority() const
{
    std::string result;
    if (!m_userInfo.empty())
        result += m_userInfo + "@";
    result += m_host;
    // An empty port writes no colon, so "h:" comes back as "h".
    if (!m_port.empty())
        result += ":" + m_port;
    return result;
}

std::optional<int> Url::port() const
{
    // An empty port and an unusable one both give nullopt; isValid() tells them apart, as it
    // accepts the empty one.
    return parsePort(m_port);
}

// Splits each item at its first "=", and an item without one becomes a value with an empty key.
// "a=1&b&c=d=e" gives a and 1, an empty key and b, then c and "d=e". Escapes are left undecoded.
std::vector<Url::Subquery> Url::subqueries() const
{
    std::vector<Subquery> items;
    for (const std::string &item : String::split(m_query, "&", String::SkipEmptyParts)) {
        const size_t equals = item.find('=');
        if (equals == std::string::npos)
            items.push_back({std::string(), item});
        else
            items.push_back({item.substr(0, equals), item.substr(equals + 1)});
    }
    return items;
}

// An item without "=" is not found by its text, since its key is empty.
bool Url::hasSubquery(std::string_view key) const
{
    for (const Subquery &item : subqueries()) {
        if (item.key == key)
            return true;
    }
    return false;
}

void Url::setScheme(std::string scheme)
{
    m_scheme = std::move(scheme);
    rebuild();
}

// An empty authority removes the whole part, including its two slashes. The temporary Url uses the
// text constructor, which calls parse() and not this method, so there is no recursion.
void Url::setAuthority(std::string_view authority)
{
    m_userInfo.clear();
    m_host.clear();
    m_port.clear();
    m_hasAuthority = false;
    if (!authority.empty()) {
        // Reuse the parser on a scheme-relative reference made of the authority alone.
        Url parsed(fmt::format("//{}", authority));
        m_userInfo = std::move(parsed.m_userInfo);
        m_host = std::move(parsed.m_host);
        m_port = std::move(parsed.m_port);
        m_hasAuthority = true;
        if (!parsed.m_path.empty() || !parsed.m_query.empty() || !parsed.m_fragment.empty())
            m_host = std::string(authority);  // "/", "?" or "#" inside: keep it invalid
    }
    rebuild();
}

void Url::setUserInfo(std::string userInfo)
{
    m_userInfo = std::move(userInfo);
    m_hasAuthority = m_hasAuthority || !m_userInfo.empty();
    rebuild();
}

void Url::setHost(std::string host)
{
    m_host = std::move(host);
    m_hasAuthority = m_hasAuthority || !m_host.empty();
    rebuild();
}

void Url::setPort(std::optional<int> port)
{
    if (port) {
        // Not range-checked here; a value such as 70000 is stored and makes isValid() false.
        m_port = std::to_string(*port);
        m_hasAuthority = true;
    } else {
        m_port.clear();
    }
    rebuild();
}

void Url::setPath(std::string path)
{
    m_path = std::move(path);
    // May put a "/" before the path when there is an authority.
    rebuild();
}

void Url::setQuery(std::string query)
{
    m_query = std::move(query);
    rebuild();
}

void Url::setFragment(std::string fragment)
{
    m_fragment = std::move(fragment);
    rebuild();
}

// Adds the texts as given, so the caller must escape characters such as "&" and "#" beforehand.
// Query "a=1" with key "b" and value "2" becomes "a=1&b=2"; an empty key adds the value alone,
// matching how subqueries() reads it.
void Url::appendSubquery(std::string_view key, std::string_view value)
{
    // Leaving early avoids a dangling "&".
    if (key.empty() && value.empty())
        return;
    if (!m_query.empty())
        m_query += '&';
    if (!key.empty()) {
        m_query.append(key);
        m_query += '=';
    }
    m_query.append(value);
    rebuild();
}

bool Url::isLocalFile() const
{
    return (m_scheme.empty() || String::iEquals(m_scheme, "file"))
           && (m_host.empty() || String::iEquals(m_host, "localhost"));
}

std::string Url::toLocalFile() const
{
    if (!isLocalFile())
        return std::string();
    // Without a scheme the text counts as a plain file name, where "%" is literal: "a%20b" stays
    // as it is, but "file:a%20b" gives "a b".
    return m_scheme.empty() ? m_path : percentDecoded(m_path);
}

Url Url::fromLocalFile(const Path &path)
{
    if (path.empty())
        return Url();
    const std::string encoded = percentEncoded(path.string(), "?#");
    return Url(path.isAbsolute() ? "file://" + encoded : "file:" + encoded);
}

std::string Url::percentEncoded(std::string_view text, std::string_view reserved)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // "%" is escaped whatever reserved holds, so that percentDecoded() restores the original
        // text. Blanks, control characters and all non-ASCII bytes are escaped too.
        if (c == '%' || byte <= 0x20 || byte >= 0x7F
            || reserved.find(c) != std::string_view::npos) {
            result += '%';
            // High four bits first, then the low four: byte 0x2F gives "2F".
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0F];
        } else {
            result += c;
        }
    }
    return result;
}

std::string Url::percentDecoded(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape is copied literally, so "%4" and "%zz" come out
        // unchanged. The length test keeps both digit reads inside the text.
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1])
            && isHexDigit(text[i + 2])) {
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits; the loop's own increment passes the "%".
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace Quarvex::Filesystem
