// Feeds arbitrary project files through the reader: parse, classify, split and build a project.
// Opening read-only from a folder that does not exist keeps the run off the disk.

#include "project/Project.h"
#include "project_format/ProjectFile.h"

#include <Quarvex/Core/PropertiesIO.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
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
    std::optional<ProjectHelpers::ProjectDB> db;
    try {
        db = ProjectHelpers::readProjectDB(*root);
    } catch (const std::runtime_error &) {
    }
    // Older and broken envelopes still get their project block read.
    const Properties *block = db ? &db->project : root->subProperties("project");
    if (!block)
        block = &*root;
    const QString folder = "/nonexistent/qvx-fuzz-project";
    std::unique_ptr<Project> project;
    try {
        project = Project::loadLocalProject(folder, *block, true);
    } catch (const std::runtime_error &) {
        return 0;
    }
    // Whatever opens must write a block that opens to the same project.
    Properties written;
    project->configuration(&written);
    Properties again;
    Project::loadLocalProject(folder, written, true)->configuration(&again);
    if (again != written)
        std::abort();
    return 0;
}
