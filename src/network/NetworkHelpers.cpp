/*
 * Turns addresses, status codes and server error bodies into the text and URLs used by the request
 * code; nothing here sends a request. withErrorDetails() builds on errorDetails(), and
 * getServerUrl() undoes getProjectUrl() for numeric ids. The functions share no state, and their
 * static tables are constant once built on first use.
 */
#include "network/Network.h"

#include <Quarvex/Core/String.h>
#include <Quarvex/Core/Url.h>

#include <QJsonArray>
#include <QJsonValue>

#include <regex>
#include <unordered_map>

namespace Quarvex::Network {

std::string loggableUrl(const Filesystem::Url &url)
{
    // The setters rebuild the text; a URL without any of the parts keeps its own text.
    if (url.userInfo().empty() && url.query().empty() && url.fragment().empty())
        return url.string();
    // The parts are cleared on a copy; the caller's URL keeps them for the request itself.
    Filesystem::Url shown = url;
    shown.setUserInfo({});
    shown.setQuery({});
    shown.setFragment({});
    std::string text = shown.string();
    // An emptied query or fragment may leave its separator behind.
    while (!text.empty() && (text.back() == '?' || text.back() == '#'))
        text.pop_back();
    return text;
}

bool isSuccessStatus(HttpStatus status)
{
    // Redirects count as failures too: 204 passes, 304 does not.
    return status >= 200 && status < 300;
}

std::string messageFromHttpStatus(HttpStatus status)
{
    static const std::unordered_map<int, const char *> kReasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    // A code without an entry, such as 429, is not an error here; it yields the fallback text.
    auto it = kReasons.find(status);
    return it == kReasons.end() ? "Unknown Status" : it->second;
}

// Handles both shapes of "detail". An entry with "loc" ["body", "name"] and "msg" "field required"
// gives the line "body/name: field required"; a plain string gives one line of its own. Any other
// shape gives no lines.
std::vector<std::string> errorDetails(const QJsonObject &errorBody)
{
    const QJsonValue detail = errorBody.value(QStringLiteral("detail"));
    std::vector<std::string> lines;
    // An empty list skips this branch and ends with no lines, because an array read as a string is
    // empty.
    if (detail.isArray() && !detail.toArray().isEmpty()) {
        for (const QJsonValue &entry : detail.toArray()) {
            const QJsonObject object = entry.toObject();
            std::vector<std::string> location;
            for (const QJsonValue &part : object.value(QStringLiteral("loc")).toArray())
                location.push_back(part.toString().toStdString());
            const std::string message
                = object.value(QStringLiteral("msg")).toString().toStdString();
            // An entry without a message is dropped even when it has a location, so a filled list
            // can still give no lines. An entry that is no object ends here as well.
            if (message.empty())
                continue;
            const std::string joined = String::join(location, "/");
            lines.push_back(joined.empty() ? message : joined + ": " + message);
        }
        return lines;
    }
    const QString text = detail.toString();
    if (!text.isEmpty())
        lines.push_back(text.toStdString());
    return lines;
}

std::string withErrorDetails(std::string message, const QJsonObject &errorBody,
                             const std::string &separator)
{
    const std::vector<std::string> details = errorDetails(errorBody);
    // With the separator ", " and the lines "a" and "b", "Failed" becomes "Failed, a, b". Without
    // details the message gets no dangling separator.
    if (!details.empty())
        message += separator + String::join(details, separator);
    return message;
}

std::string getServerUrl(const Filesystem::Url &projectUrl)
{
    // Anchored at the end and limited to digits: a text ending in "/api/v1/projects/12/" loses
    // that part, while one with a further segment or a query after the number is returned
    // unchanged.
    static const std::regex kProjectSuffix("/api/v1/projects/\\d+/?$");
    return std::regex_replace(projectUrl.string(), kProjectSuffix, "",
                              std::regex_constants::format_first_only);
}

Filesystem::Url getProjectUrl(const Filesystem::Url &serverUrl, const std::string &projectId)
{
    // An empty id gives the address of the project list, ending in "/projects/", which
    // getProjectList() relies on. A server URL that ends in a slash would give a double slash
    // here.
    return Filesystem::Url(serverUrl.string() + "/api/v1/projects/" + projectId);
}

Filesystem::Url projectResourceUrl(const Filesystem::Url &projectUrl, const std::string &path)
{
    std::string text = projectUrl.string();
    // "/projects/7//" with "/meta_data" becomes "/projects/7/meta_data". The path is added behind
    // the whole text, so the project URL must carry no query or fragment.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return Filesystem::Url(text + path);
}

}  // namespace Quarvex::Network
