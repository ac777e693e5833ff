#pragma once

namespace Quarvex {

class Progress;
class Project;

namespace ProjectHelpers {

/// makeDataOwned() as the application runs it: success is told in an information box
/// "Copy project" (only logged on the build server). Throws as makeDataOwned() does.
void makeDataOwnedWithMessage(Project &project, Progress *progress);

}  // namespace ProjectHelpers
}  // namespace Quarvex
