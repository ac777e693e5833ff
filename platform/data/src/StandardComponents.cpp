/*
 * Registers component types with the DataComponentFactory, each under the id it is stored by, so
 * that reading stored data can create the matching type. All of it happens in the constructor of
 * one object at namespace scope.
 */
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Data/DatasetLicenseComponent.h>
#include <Quarvex/Data/DisplayOptions2d.h>
#include <Quarvex/Data/DisplayOptions3d.h>
#include <Quarvex/Data/ImageInfoDataComponent.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/PointsStorageComponent.h>
#include <Quarvex/Data/RealWorldMappingDataComponent.h>

#include <memory>

namespace Quarvex {

namespace {

template <class T> void registerDefault(const char *id)
{
    // Each call of the maker returns a new default-constructed component, so T needs a default
    // constructor.
    DataComponentFactory::get().registerComponent(id, [] { return std::make_unique<T>(); });
}

/// The stored components of this module can be rebuilt as soon as the library is loaded.
struct StandardComponentRegistrar
{
    StandardComponentRegistrar()
    {
        // The text must equal what the type's id() returns, as it does for PointsStorageComponent,
        // or stored blocks would not find their maker.
        registerDefault<LabelDataComponent>("LabelDataComponent");
        registerDefault<DisplayOptions2d>("DisplayOptions2d");
        registerDefault<DisplayOptions3d>("DisplayOptions3d");
        registerDefault<DataSourceComponent>("DataSourceComponent");
        registerDefault<ImageInfoDataComponent>("ImageInfoDataComponent");
        registerDefault<RealWorldMappingDataComponent>("RealWorldMappingDataComponent");
        registerDefault<DatasetLicenseComponent>("DatasetLicenseComponent");
        registerDefault<PointsStorageComponent>("PointsStorageComponent");
    }
};

// Exists only for its constructor; without it none of these types would be registered.
const StandardComponentRegistrar g_registrar;

}  // namespace

}  // namespace Quarvex
