/*
 * Loads a mesh file into the output or writes the one mesh of the input, as an algorithm
 * registered with the "IO" factory. The input list decides the direction: empty means load, a
 * single mesh means write. compute() takes the format from the extension of the location, then
 * exchanges whole-file bytes with MeshFormats, which does the parsing and encoding. Problems end
 * in fail() with a reason, including the FormatError that the parser throws.
 */
#include "MeshFormats.h"

#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Data/Mesh.h>
#include <Quarvex/IO/MeshIoAlgorithm.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace Quarvex {

namespace {

constexpr const char *kUnsupported = "unsupported mesh format";

/// Lower-case text after the last dot of the file name; "" without one.
std::string extensionOf(const std::string &path)
{
    // A dot before the last slash belongs to a folder: "/data.v2/mesh" has no extension, while
    // "/data.v2/mesh.STL" gives "stl".
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

/// File name without folder and last extension.
std::string baseNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Earlier dots stay in the name: "part.v2.ply" gives "part.v2".
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

/// Registers the mesh loader and writer with the "IO" factory when the library loads.
struct MeshIoRegistrar
{
    MeshIoRegistrar()
    {
        FactoryRegistry::get().factory("IO").registerIoAlgorithm<MeshIoAlgorithm>("MeshIo", "Mesh");
    }
};

// Constructed during static initialisation; its constructor does the work and the object is not
// used again.
const MeshIoRegistrar g_meshIoRegistrar;

}  // namespace

MeshIoAlgorithm::MeshIoAlgorithm(const DataList &input)
    : IoAlgorithm(input)
{
}

MeshIoAlgorithm::~MeshIoAlgorithm() = default;

bool MeshIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    const bool loader = data.empty();
    const bool writer = data.size() == 1 && data.get(0)->kind() == Data::Kind::Mesh;
    if (!loader && !writer)
        return false;
    // Without `out` the call is a pure query; with it the caller receives a newly allocated
    // algorithm.
    if (out)
        *out = new MeshIoAlgorithm(data);
    return true;
}

std::vector<std::string> MeshIoAlgorithm::supportedFileExtensions() const
{
    return {"stl", "obj", "off", "ply", "wrl", "surf", "grid"};
}

void MeshIoAlgorithm::compute()
{
    setStatus(Running);
    setStatusText({});
    const std::string &path = location();
    if (path.empty()) {
        fail(IncompleteInput, "no location given");
        return;
    }
    const std::optional<MeshFormats::Format> format
        = MeshFormats::formatOfExtension(extensionOf(path));
    if (!format) {
        fail(Error, kUnsupported);
        return;
    }

    if (!isLoader()) {
        // createCompatible looks at the kind alone, so the validity that MeshFormats::write
        // requires is checked here.
        const auto *mesh = dynamic_cast<const Mesh *>(input().get(0));
        if (!mesh || !mesh->isValid()) {
            fail(Error, "invalid mesh");
            return;
        }
        AtomicFile file(path);
        // Encoding finishes before open() is called, and the file steps below run in order,
        // stopping at the first that fails.
        const std::string bytes = MeshFormats::write(*format, *mesh, binary.value());
        if (!file.open() || !file.write(bytes.data(), bytes.size()) || !file.commit()) {
            fail(Error, fmt::format("could not write {}: {}", path, file.error()));
            return;
        }
        setStatus(Success);
        return;
    }

    // A named pipe or a device would block the open or never end: regular files only.
    if (!Filesystem::Path(path).isFile()) {
        fail(Error, fmt::format("could not open {}: it is not a regular file", path));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(Error, fmt::format("could not open {}", path));
        return;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        fail(Error, fmt::format("could not read {}", path));
        return;
    }
    try {
        // The string returned by str() lives until the end of this statement, which covers the
        // string_view that read() works on.
        std::unique_ptr<Mesh> mesh = MeshFormats::read(*format, buffer.str());
        mesh->setName(baseNameOf(path));
        // Reached after parsing has succeeded, so a failed load adds no partial mesh to the
        // output.
        m_output.add(std::move(mesh));
        setStatus(Success);
    } catch (const MeshFormats::FormatError &error) {
        fail(Error, fmt::format("{}: {}", path, error.what()));
    } catch (const std::bad_alloc &) {
        fail(Error, fmt::format("{}: mesh too large", path));
    }
}

}  // namespace Quarvex
