#pragma once

#include <memory>
#include <string>
#include <vector>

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

/// The image as the server keeps it: the bytes of its qvf file.
std::string qvfBytesOf(const SharedImageSet &image);

/// The ids of a project on the fake server and of its datasets, in the order added.
struct SmallServerProject
{
    int projectId = -1;
    std::vector<int> datasetIds;
};

/// A server project `name` with the datasets "a" and "b", each an 8 x 6 x 4 CT image (makeCt),
/// and the label-map layer "Organs" (label Lung = 1) unless `withLayer` is false; no tags; added
/// without events.
SmallServerProject addSmallServerProject(FakeAnnotationServer &server,
                                         const std::string &name = "Server", bool withLayer = true);

/// A small chest-like CT volume (128 x 128 x 24, unsigned 16-bit) whose organs shift with `seed`.
std::unique_ptr<SharedImageSet> sampleCtVolume(int seed);

/// A PNG thumbnail of a CT-like slice, tinted by `seed`.
std::string sampleThumbnailPng(int seed);

}  // namespace Quarvex::Testing
