#pragma once

#include <memory>
#include <string>

namespace Quarvex {
class SharedImageSet;
}

namespace Quarvex::Testing {

class FakeAnnotationServer;

/// A server project "Chest CT Review" on the fake server: one label-map layer (Lung, Heart), one
/// annotation layer, a tag, instructions and `datasets` datasets with images and PNG
/// thumbnails, added without events. The user "demo" with the password "demo" may log in. Returns
/// the project id.
int addSampleServerProject(FakeAnnotationServer &server, int datasets = 3);

/// A small chest-like CT volume (128 x 128 x 24, unsigned 16-bit) whose organs shift with `seed`.
std::unique_ptr<SharedImageSet> sampleCtVolume(int seed);

/// A PNG thumbnail of a CT-like slice, tinted by `seed`.
std::string sampleThumbnailPng(int seed);

}  // namespace Quarvex::Testing
