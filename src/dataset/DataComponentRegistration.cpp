/*
 * Registers the application's data component types with the platform's factory, each under its own
 * id, once per process.
 */
#include "dataset/DataComponentRegistration.h"

#include "dataset/FrameInfoDataComponent.h"
#include "dataset/LabelBgDataComponent.h"
#include "dataset/NiftiIODataComponent.h"

#include <Quarvex/Data/DataComponentFactory.h>

#include <mutex>

namespace Quarvex::Vindra {

namespace {

template <class T> void registerType()
{
    // A throwaway object supplies the id, so every registered type needs a default constructor.
    DataComponentFactory::get().registerComponent(T().id(), [] { return std::make_unique<T>(); });
}

}  // namespace

void registerDataComponents()
{
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished registering.
    std::call_once(once, [] {
        registerType<FrameInfoDataComponent>();
        registerType<LabelBgDataComponent>();
        registerType<NiftiIODataComponent>();
    });
}

}  // namespace Quarvex::Vindra
