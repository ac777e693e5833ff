/*
 * Turns a path into an ordered list of loader ids and runs those loaders until one reports status
 * 0. load() turns away special files, then asks findIoAlgorithms(), which goes by the extension
 * or, without one, by the installed sniffer. The loaders are created anew through FactoryRegistry,
 * both to ask for their extensions and to load. The sniffer is shared by the whole process and
 * guarded by a mutex.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Algorithm/IoAlgorithm.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/IO/FileLoader.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace Quarvex::IO {

namespace {

std::mutex g_snifferMutex;

// Created on first use, so a sniffer can be installed while other static objects are still being
// initialised. Callers hold g_snifferMutex.
FileLoader::ContentSniffer &sniffer()
{
    static FileLoader::ContentSniffer instance;
    return instance;
}

}  // namespace

FileLoader::FileLoader() = default;
FileLoader::~FileLoader() = default;

std::string FileLoader::knownExtension(const Filesystem::Path &path)
{
    const std::string name = path.filename();
    const size_t last = name.find_last_of('.');
    // A leading dot marks a hidden file, not an extension: ".profile" has none.
    if (last == std::string::npos || last == 0)
        return {};
    std::string ext = name.substr(last + 1);
    // Compared before lower-casing, so only a lower-case "gz" pulls in the section before it.
    // "a.gz" and ".nii.gz" both stay "gz", as nothing but the file's own name or a leading dot
    // precedes it.
    if (ext == "gz") {
        const size_t previous = name.find_last_of('.', last - 1);
        if (previous != std::string::npos && previous > 0)
            ext = name.substr(previous + 1);
    }
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

std::vector<std::string> FileLoader::findIoAlgorithms(const Filesystem::Path &path)
{
    const std::string ext = knownExtension(path);
    if (ext.empty()) {
        // The lock stays held while the sniffer runs, so a sniffer must not call
        // setContentSniffer() or look up another file without extension. A name ending in a dot
        // comes here too.
        std::lock_guard<std::mutex> lock(g_snifferMutex);
        if (sniffer() && path.isFile())
            return sniffer()(path);
        return {};
    }
    std::vector<std::string> primary, secondary;
    // An empty data list asks for loaders; a list with data would ask for writers.
    for (const auto &descriptor : FactoryRegistry::get().compatibleIoDescriptors(DataList())) {
        auto loader = FactoryRegistry::get().instantiateIoAlgorithm(descriptor.first, {});
        if (!loader)
            continue;
        const auto exts = loader->supportedFileExtensions();
        const auto it = std::find(exts.begin(), exts.end(), ext);
        if (it == exts.begin())
            primary.push_back(descriptor.first);
        else if (it != exts.end())
            secondary.push_back(descriptor.first);
    }
    primary.insert(primary.end(), secondary.begin(), secondary.end());
    return primary;
}

void FileLoader::setContentSniffer(ContentSniffer contentSniffer)
{
    std::lock_guard<std::mutex> lock(g_snifferMutex);
    sniffer() = std::move(contentSniffer);
}

bool FileLoader::load(const Filesystem::Path &path, int /*flags*/, Progress *progress)
{
    m_loadersUsed.clear();
    m_output = OwningDataList();
    m_statusText.clear();
    // Readers block on a named pipe or a device: only regular files and folders are read.
    if (path.exists() && !path.isFile() && !path.isDirectory()) {
        m_status = 1;
        m_statusText = path.string() + " is not a regular file";
        return false;
    }
    const auto candidates = findIoAlgorithms(path);
    if (candidates.empty()) {
        m_status = 1;
        m_statusText = "No loader found for " + path.string();
        return false;
    }
    for (const std::string &id : candidates) {
        auto loader = FactoryRegistry::get().instantiateIoAlgorithm(id, {});
        if (!loader)
            continue;
        m_loadersUsed.push_back(id);
        loader->setProgress(progress);
        loader->setLocation(path.string());
        loader->compute();
        // Overwritten by the next candidate, so when all fail the caller sees the reason of the
        // last one.
        m_status = loader->status();
        m_statusText = loader->statusText();
        if (m_status == 0) {
            // Taken only on success, so the output stays empty after a failed load.
            m_output = loader->takeOutput();
            return true;
        }
        QVX_LOG_DEBUG("FileLoader", "{} could not load {}: {}", id, path.string(), m_statusText);
    }
    return false;
}

}  // namespace Quarvex::IO
