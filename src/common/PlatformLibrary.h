#pragma once

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Expected.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/SharedModule.h>

#include <string>

namespace Quarvex {

/// The function table of a platform library the application opens at the step that first needs
/// it rather than linking it, found beside the platform's other libraries. The first call opens
/// it and what it found is kept for the process (one call site per library). When it cannot be
/// opened, every caller gets "<unavailable> (<the loader's reason>)", logged once in `category`.
template <class Api>
const Utils::Expected<const Api *, Error> &
openPlatformLibraryOnce(const char *fileName, const char *entryPoint, const char *category,
                        const char *unavailable)
{
    return SharedModule::openBackendOnce<Api>(
        reinterpret_cast<const void *>(&SharedModule::openBeside), fileName, entryPoint,
        [category, unavailable](const Error &error) {
            Error failure{Error::Code::Failed,
                          std::string(unavailable) + " (" + error.message + ")"};
            QVX_LOG_ERROR(category, "{}", failure.message);
            return failure;
        });
}

}  // namespace Quarvex
