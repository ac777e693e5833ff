// Feeds arbitrary bytes to both property readers; whatever loads must write and read back. The
// XML text is also read as a file is, through a small window that ends anywhere: it must give
// the same tree or the same error.
#include "PropertiesIODetail.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace Quarvex;

namespace {

void readThroughWindow(std::string_view text)
{
    const auto whole = PropertiesIO::parseString(text, PropertiesIO::XML);
    // Window and read sizes from the text itself, so that a replayed input takes the same way.
    const size_t window = 16 + text.size() % 61;
    const size_t chunk = 1 + text.size() % 13;
    size_t at = 0;
    const PropertiesIO::detail::TextFeed feed = [&](char *to, size_t size) {
        const size_t n = std::min({size, chunk, text.size() - at});
        std::memcpy(to, text.data() + at, n);
        at += n;
        return ptrdiff_t(n);
    };
    const PropertiesIO::detail::Source source{
        "<string>", [text](size_t limit) { return std::string(text.substr(0, limit)); }};
    const auto windowed = PropertiesIO::detail::readXml(feed, text.size(), source, window);
    if (bool(windowed) != bool(whole))
        std::abort();
    if (whole ? *windowed != *whole : !(windowed.error() == whole.error()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    readThroughWindow(text);
    for (PropertiesIO::Format format : {PropertiesIO::XML, PropertiesIO::JSON}) {
        auto tree = PropertiesIO::parseString(text, format);
        if (!tree) {
            if (tree.error().message.empty())
                std::abort();  // every refusal must say why
            continue;
        }
        // Whatever the XML writer accepts must read back to the same tree. (It refuses names
        // with NUL characters, which JSON keys may hold.)
        std::string xml = PropertiesIO::saveToString(*tree);
        if (xml.empty())
            continue;
        auto again = PropertiesIO::loadFromString(xml);
        if (!again || *again != *tree)
            std::abort();
        PropertiesIO::saveToString(*tree, PropertiesIO::JSON);
    }
    return 0;
}
