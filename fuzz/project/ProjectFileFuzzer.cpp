// Feeds arbitrary project files through the reader: parse, classify, split and build a project.
// Opening read-only from a folder that does not exist keeps the run off the disk.

#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace Quarvex;
    const auto root = PropertiesIO::loadFromString(
        std::string_view(reinterpret_cast<const char *>(data), size), PropertiesIO::XML);
    if (!root)
        return 0;
    ProjectHelpers::projectVersion(*root);
    const Properties *block = root->subProperties("project");
    try {
        const auto db = ProjectHelpers::readProjectDB(*root);
        block = &db.project;
        Project::loadLocalProject("/nonexistent/qvx-fuzz-project", *block, true);
        return 0;
    } catch (const std::runtime_error &) {
    }
    try {
        // Older and broken envelopes still get their project block read.
        Project::loadLocalProject("/nonexistent/qvx-fuzz-project", block ? *block : *root, true);
    } catch (const std::runtime_error &) {
    }
    return 0;
}
