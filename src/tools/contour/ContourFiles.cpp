/*
 * Carries a contour storage to and from disk through a property tree: on export the storage fills
 * a tree that is saved to a file, on import a parsed tree configures the storage. The file
 * extension alone picks the format, and failures travel back as values of Expected.
 */
#include "tools/contour/ContourFiles.h"

#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Seg/Contour.h>

namespace Quarvex::ContourFiles {

Utils::Expected<Export, Error> exportTo(const Seg::ContoursStorageComponent &storage,
                                        const std::string &path)
{
    Properties tree("Contours");
    storage.configuration(&tree);
    const std::string ext = Filesystem::Path(path).extension();
    bool written = false;
    if (ext == "xml")
        written = PropertiesIO::saveToXML(tree, path, 0, "");
    else if (ext == "json")
        written = PropertiesIO::saveToJSON(tree, path, 4, "");
    else {
        QVX_LOG_WARN("DrawCountourAction", "File extension not supported");
        return Export::UnsupportedExtension;
    }
    // False can only mean a failed save here, as the unsupported extension has already returned.
    if (!written)
        return makeError(Error::Code::Io, "Could not write the contours to " + path + ".");
    return Export::Written;
}

Utils::Expected<void, Error> importInto(Seg::ContoursStorageComponent &storage,
                                        const std::string &path)
{
    auto tree = Filesystem::Path(path).extension() == "xml" ? PropertiesIO::parseXMLFile(path)
                                                            : PropertiesIO::parseJSONFile(path);
    // Returning before configure() is what spares the present contours when parsing fails.
    if (!tree)
        return Utils::makeUnexpected(tree.error());
    storage.configure(&*tree);
    return {};
}

}  // namespace Quarvex::ContourFiles
