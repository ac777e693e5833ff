#pragma once

#include <Quarvex/Core/PluginManager.h>

namespace Quarvex {

/// The plug-in object of libTessplug. Inside a host it registers the plug-in's algorithm and
/// controller factories, the application's tools and data components and its style palette;
/// inside the application (whose start-up fills the style variables before plug-ins load) it
/// registers nothing.
class Tessplug final : public QuarvexLibPlugin
{
public:
    ~Tessplug() override;

    static const char *id();
    std::string author() const override;
    std::string description() const override;
    std::vector<std::string> dependencies() const override;
    int init() override;
};

}  // namespace Quarvex
