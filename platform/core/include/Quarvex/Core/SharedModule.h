#pragma once

#include <string>

namespace Quarvex::SharedModule {

/// Opens the shared module `fileName` from the folder of the library that holds `anchor` (any
/// address inside the caller's own library), so a module is found next to the library that
/// loads it wherever both are installed. The module stays loaded for the life of the process.
/// Null, with the reason in `error`, when it cannot be opened.
void *openBeside(const void *anchor, const std::string &fileName, std::string &error);

/// The address of `name` in `module`; null, with the reason in `error`, when it has none.
void *symbol(void *module, const char *name, std::string &error);

}  // namespace Quarvex::SharedModule
