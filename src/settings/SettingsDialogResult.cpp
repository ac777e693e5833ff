/*
 * Defines the special members of the dialog result out of line and starts a fresh result with no
 * project kind and no data type set.
 */
#include "settings/SettingsDialogResult.h"

#include <Quarvex/Net/AuthorizationProvider.h>

namespace Quarvex {

SettingsDialogResult::SettingsDialogResult()
{
    settings.projectType = Flags<ProjectType>::fromInt(0);
    settings.dataType = Flags<ProjectDataType>::fromInt(0);
}

SettingsDialogResult::~SettingsDialogResult() = default;
SettingsDialogResult::SettingsDialogResult(SettingsDialogResult &&) noexcept = default;
SettingsDialogResult &SettingsDialogResult::operator=(SettingsDialogResult &&) noexcept = default;

}  // namespace Quarvex
