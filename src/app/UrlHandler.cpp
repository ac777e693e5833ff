#include "app/UrlHandler.h"

#include "project/IdentifierCheck.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/String.h>

#include <QString>

#include <cctype>
#include <cstdint>
#include <string_view>

namespace Quarvex::UrlHandler {

namespace {

// Longest field a link may carry once decoded: a path or address of the longest the system
// allows, with room to spare.
constexpr size_t kMaxFieldLength = 4096;

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

/// A field of a link that cannot be used: an InvalidInput error whose text completes "its item
/// '<key>' ...".
Utils::Unexpected<Error> badField(std::string why)
{
    return makeError(Error::Code::InvalidInput, std::move(why));
}

/// Whether a field of a link can be used.
Utils::Expected<void, Error> checkField(std::string_view text)
{
    if (text.size() > kMaxFieldLength)
        return badField("longer than " + std::to_string(kMaxFieldLength) + " bytes");
    if (!isValidUtf8(text))
        return badField("not valid UTF-8");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return badField("contains control characters");
    }
    // C1 controls (U+0080..U+009F) in UTF-8.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xC2
            && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return badField("contains control characters");
    }
    return {};
}

/// The percent-decoded value, or nothing when an escape is malformed.
std::optional<std::string> strictlyDecoded(std::string_view value)
{
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%')
            continue;
        if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
            return std::nullopt;
        i += 2;
    }
    return Filesystem::Url::percentDecoded(value);
}

/// The link is refused for one of its fields; logged with the reason.
void logRefusal(const Filesystem::Url::Subquery &item, const Error &why)
{
    QVX_LOG_WARN("", "Ignoring the link: its item '{}' {}", item.key, why.message);
}

/// A link is input from anywhere (a mail, a web page): a field that is malformed, too long or
/// carries control characters or invalid UTF-8 refuses the whole link.
std::optional<std::string> decodedField(const Filesystem::Url::Subquery &item)
{
    std::optional<std::string> decoded = strictlyDecoded(item.value);
    const auto usable = decoded ? checkField(*decoded) : badField("has a malformed escape");
    if (!usable) {
        logRefusal(item, usable.error());
        return std::nullopt;
    }
    return decoded;
}

std::optional<Vindra::Args::Command> openProjectCommand(const Filesystem::Url &url)
{
    std::optional<std::string> project;
    std::optional<std::string> dataset;
    for (const auto &item : url.subqueries()) {
        if (item.key == "project") {
            const std::optional<std::string> decoded = decodedField(item);
            if (!decoded)
                return std::nullopt;
            project = Filesystem::Url(*decoded).string();
        } else if (item.key == "dataset") {
            // Kept as written, and held to the rules of the identifiers a project stores.
            auto usable = checkField(item.value);
            if (usable && !Utils::isSafeIdentifier(QString::fromStdString(item.value)))
                usable = badField("is not a valid dataset identifier");
            if (!usable) {
                logRefusal(item, usable.error());
                return std::nullopt;
            }
            dataset = item.value;
        }
    }
    if (!project)
        return std::nullopt;

    Vindra::Args::OpenProjectCommand command;
    command.projectPath = std::move(project);
    command.datasetId = std::move(dataset);
    command.fromLink = true;
    return command;
}

std::optional<Vindra::Args::Command> annotateCommand(const Filesystem::Url &url)
{
    Vindra::Args::AnnotateCommand command;
    for (const auto &item : url.subqueries()) {
        std::optional<std::string> *field = nullptr;
        if (item.key == "image")
            field = &command.imageFile;
        else if (item.key == "project")
            field = &command.projectConfig;
        else if (item.key == "segmentation" || item.key == "seg")
            field = &command.segmentationFile;
        else if (item.key == "export")
            field = &command.exportPath;
        if (!field)
            continue;
        *field = decodedField(item);
        if (!*field)
            return std::nullopt;
    }
    if (!command.imageFile)
        return std::nullopt;
    command.fromLink = true;
    return command;
}

}  // namespace

std::optional<Vindra::Args::Command> parseShareLink(std::string const &text)
{
    const Filesystem::Url url(text);
    if (String::toLowerCopy(url.scheme()) != kLinkScheme)
        return std::nullopt;

    QVX_LOG_INFO("", "{}", url.path());
    if (url.path() == "open-project")
        return openProjectCommand(url);
    if (url.path() == "annotate")
        return annotateCommand(url);
    return std::nullopt;
}

}  // namespace Quarvex::UrlHandler
