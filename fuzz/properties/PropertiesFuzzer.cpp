// Feeds arbitrary bytes to both property readers; whatever loads must write and read back.
#include <Quarvex/Core/PropertiesIO.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Quarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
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
