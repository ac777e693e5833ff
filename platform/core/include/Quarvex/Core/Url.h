#pragma once

#include <Quarvex/Core/Filesystem.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quarvex::Filesystem {

/// A URI reference after RFC 3986 that keeps its text: string() gives back the text exactly as
/// given until a setter changes a part. Parts are kept as written (percent escapes are not
/// decoded); '?' and '#' always start the query and the fragment, also in texts without scheme.
/// Hostile text never throws: it gives isValid() false.
class Url
{
public:
    /// One item of the query: "key=value"; an item without "=" has an empty key and the whole
    /// item as value.
    struct Subquery
    {
        std::string key;
        std::string value;
        bool operator==(const Subquery &other) const
        {
            return key == other.key && value == other.value;
        }
    };

    Url() = default;
    Url(std::string text);
    Url(const char *text)
        : Url(std::string(text ? text : ""))
    {
    }
    Url(std::string_view text)
        : Url(std::string(text))
    {
    }
    /// Builds from parts; an empty authority writes no "//" ("scheme:path?query#fragment").
    Url(std::string scheme, std::string_view authority, std::string path, std::string query,
        std::string fragment);

    /// The text as given, or, after a setter, scheme ":" ["//" authority] path ["?" query]
    /// ["#" fragment], with a "/" put before a relative path that follows an authority.
    const std::string &string() const { return m_text; }
    bool isEmpty() const { return m_text.empty(); }

    /// Not valid: the empty text, control characters (below 0x20 and 0x7F), a malformed scheme,
    /// a host with characters outside RFC 3986 (or an unclosed "["), a port that is not a number
    /// up to 65535, or user information with blanks.
    bool isValid() const;

    const std::string &scheme() const { return m_scheme; }
    /// [userInfo "@"] host [":" port]
    std::string authority() const;
    const std::string &userInfo() const { return m_userInfo; }
    /// The host as written; an IPv6 literal keeps its brackets.
    const std::string &host() const { return m_host; }
    /// Nothing when there is no port or it is not a number up to 65535.
    std::optional<int> port() const;
    const std::string &path() const { return m_path; }
    /// The query text without "?".
    const std::string &query() const { return m_query; }
    const std::string &fragment() const { return m_fragment; }

    /// The query items in order; empty items ("a=1&&b=2") are skipped. Keys and values are not
    /// decoded.
    std::vector<Subquery> subqueries() const;
    bool hasSubquery(std::string_view key) const;

    void setScheme(std::string scheme);
    /// An empty text removes the whole authority ("//" included).
    void setAuthority(std::string_view authority);
    void setUserInfo(std::string userInfo);
    void setHost(std::string host);
    /// Nothing removes the port.
    void setPort(std::optional<int> port);
    void setPath(std::string path);
    void setQuery(std::string query);
    void setFragment(std::string fragment);
    /// Appends "key=value" (only "value" for an empty key) to the query, joined by "&"; the
    /// caller percent-encodes what needs it.
    void appendSubquery(std::string_view key, std::string_view value);
    void appendSubquery(const Subquery &item) { appendSubquery(item.key, item.value); }

    /// True for the scheme "file" (any case) or no scheme, with no host or "localhost".
    bool isLocalFile() const;
    /// The local path: the percent-decoded path of a "file:" URL, the path as written when there
    /// is no scheme, "" otherwise.
    std::string toLocalFile() const;
    /// "file://" + the percent-encoded absolute path; a relative path gives "file:" + the path.
    static Url fromLocalFile(const Path &path);

    /// Escapes "%", every character of `reserved`, blanks, control characters and every byte
    /// above 0x7E as "%XX" (upper-case hexadecimal).
    static std::string percentEncoded(std::string_view text, std::string_view reserved);
    /// Turns every "%XX" with two hexadecimal digits into its byte; other "%" stay as they are.
    static std::string percentDecoded(std::string_view text);

    /// Compares the text forms.
    bool operator==(const Url &other) const { return m_text == other.m_text; }
    bool operator!=(const Url &other) const { return m_text != other.m_text; }

private:
    void parse();
    void rebuild();

    std::string m_text;
    std::string m_scheme;
    std::string m_userInfo;
    std::string m_host;
    std::string m_port;  // as written, so that a malformed port keeps the URL invalid
    std::string m_path;
    std::string m_query;
    std::string m_fragment;
    bool m_hasAuthority = false;
};

}  // namespace Quarvex::Filesystem
