#pragma once

#include <Quarvex/Core/Properties.h>

#include <functional>

namespace Quarvex::GlobalSettingsStore {

/// Runs `read` on the current tree under the store's lock.
void read(const std::function<void(const Properties &tree)> &read);
/// Runs `modify` under the lock; when it returns true the file is rewritten atomically.
/// False when the file could not be written (the change stays in memory).
bool modify(const std::function<bool(Properties &tree)> &modify);

}  // namespace Quarvex::GlobalSettingsStore
