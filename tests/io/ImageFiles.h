#pragma once

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarvex::Testing {

/// A set of `frames` frames of w x h x d voxels of type T, spacing (0.5, 0.5, 2) mm; voxel i of
/// frame f holds value(i, f).
template <class T, class F>
std::unique_ptr<SharedImageSet> makeSet(int frames, int w, int h, int d, F value)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f) {
        ImageDescriptor descriptor(pixelTypeOf<T>(), w, h, d);
        descriptor.setSpacing({0.5, 0.5, 2.0}, true);
        auto mem = TypedImage<T>::zeros(descriptor);
        for (size_t i = 0; i < mem->elements(); ++i)
            mem->pointer()[i] = T(value(i, f));
        set->add(std::make_shared<SharedImage>(std::move(mem)));
    }
    return set;
}

/// Writes the set with the NIfTI writer (compressed when the path ends in ".gz").
inline void writeNifti(const SharedImageSet &set, const std::string &path)
{
    NiftiIoAlgorithm writer(DataList{const_cast<SharedImageSet *>(&set)});
    writer.setLocation(path);
    writer.compute();
    ASSERT_EQ(writer.status(), 0) << writer.statusText();
}

inline void writeQvf(const std::vector<SharedImageSet *> &sets, const std::string &path,
                     Properties metadata = Properties())
{
    QuarvexFile file(path);
    file.setMetadata(std::move(metadata));
    DataList list;
    for (SharedImageSet *set : sets)
        list.add(set);
    ASSERT_TRUE(file.save(list)) << file.error();
}

/// A scratch folder per test.
class TempFolderTest : public ::testing::Test
{
protected:
    std::string path(const std::string &name) const
    {
        return m_dir.path().toStdString() + "/" + name;
    }
    QString qpath(const std::string &name) const { return QString::fromStdString(path(name)); }
    QTemporaryDir m_dir;
};

}  // namespace Quarvex::Testing
