#include "PluginTestSupport.h"

#include "io/QvfStorage.h"

#include <Quarvex/Core/PluginManager.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/FileLoader.h>

namespace Quarvex::PluginTesting {

bool loadTessplug()
{
    static const bool loaded = [] {
        PluginManager::get().loadPlugins({PLUGIN_DIR}, "libTessplug.so", true);
        for (const PluginManager::Record &record : PluginManager::get().entries())
            if (record.name == "Quarvex.Tessplug")
                return record.state == PluginManager::State::Loaded;
        return false;
    }();
    return loaded;
}

QString writeProject(const QString &folder, int datasets, Testing::SampleLayers layers)
{
    Testing::writeSampleProjectOnDisk(folder, datasets, layers);
    return folder;
}

long long labelledVoxels(const QString &qvfPath)
{
    IO::FileLoader loader;
    if (!loader.load(Filesystem::Path(qvfPath.toStdString())))
        return -1;
    std::unique_ptr<SharedImageSet> labels = loader.output().extractFirstImage();
    if (!labels)
        return -1;
    long long count = 0;
    for (int f = 0; f < labels->size(); ++f) {
        const MemImage *mem = labels->mem(f);
        for (std::size_t i = 0; i < mem->elements(); ++i)
            count += mem->valueAtIndex(i) != 0 ? 1 : 0;
    }
    return count;
}

}  // namespace Quarvex::PluginTesting
