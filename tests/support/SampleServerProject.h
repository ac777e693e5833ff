#pragma once

#include <string>

namespace Quarvex::Testing {

class FakeAnnotationServer;

/// A server project "Chest CT Review" on the fake server: one label-map layer (Lung, Heart), one
/// annotation layer, a tag, instructions and `datasets` datasets with PNG thumbnails, added
/// without events. The user "demo" with the password "demo" may log in. Returns the project id.
int addSampleServerProject(FakeAnnotationServer &server, int datasets = 3);

/// A PNG thumbnail of a CT-like slice, tinted by `seed`.
std::string sampleThumbnailPng(int seed);

}  // namespace Quarvex::Testing
