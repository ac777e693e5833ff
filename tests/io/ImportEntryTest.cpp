/*
 * Checks how one import entry is loaded as an image: which loader runs, what source is recorded,
 * and which error text comes back. Before each test the fixture writes a small NIfTI image to a
 * temporary folder, and a helper builds entries from a loader id and a path. One test loads that
 * image with a named loader and with an empty id, expecting the same recorded source. The other
 * runs a table of failing entries, compares the whole error texts and then searches the captured
 * log.
 */
#include "io/ImportEntry.h"

#include "ImageFiles.h"

#include <Quarvex/Core/Url.h>
#include <Quarvex/Data/DataSourceComponent.h>
#include <Quarvex/Testing/LogCapture.h>

#include <fstream>

using namespace Quarvex;

namespace {

class LoadEntryAsImage : public Testing::TempFolderTest
{
protected:
    void SetUp() override
    {
        // The first argument counts frames, so this is two frames of 2 x 2 x 1 voxels. They load
        // back as one set, so two frames in a file do not count as two images.
        auto set = Testing::makeSet<uint8_t>(2, 2, 2, 1, [](size_t i, int) { return int(i); });
        Testing::writeNifti(*set, path("brain.nii"));
    }
    Import::Entry entry(std::string ioAlgorithmId, QString entryPath)
    {
        Import::Entry e;
        e.ioAlgorithmId = std::move(ioAlgorithmId);
        e.path = std::move(entryPath);
        return e;
    }
};

TEST_F(LoadEntryAsImage, ExplicitAndAutomaticLoaderRecordTheirSource)
{
    const QString fileUrl
        = QString::fromStdString(Filesystem::Url::fromLocalFile(path("brain.nii")).string());
    // The second entry differs in two ways: its id is empty, so a loader must be found for the
    // file, and its path is a file URL. Both must still record the loader that was really used,
    // not the empty id.
    for (const auto &e : {entry("IO.NiftiIo", qpath("brain.nii")), entry("", fileUrl)}) {
        SCOPED_TRACE(e.path.toStdString());
        auto sets = Import::loadEntryAsImage(e, nullptr, nullptr);
        ASSERT_TRUE(sets) << sets.error();
        ASSERT_EQ(sets->size(), 1u);
        const auto *component = sets->front()->components().get<DataSourceComponent>();
        ASSERT_NE(component, nullptr);
        const auto &source = component->sources().front();
        EXPECT_EQ(source.ioAlgorithmName, "IO.NiftiIo");
        EXPECT_EQ(source.imageIndex, 0);
    }
}

TEST_F(LoadEntryAsImage, Errors)
{
    std::ofstream(path("notes.txt")) << "no image";
    std::ofstream(path("damaged.nii")) << "not a NIfTI header";
    auto secondImage = entry("", qpath("brain.nii"));
    // The file gives one image, so index 1 is the first index past the end.
    secondImage.imageIndex = 1;
    struct Case
    {
        const char *name;
        Import::Entry entry;
        std::string error;
    };
    const Case cases[] = {
        {"unknown_loader", entry("IO.NoSuchIo", qpath("brain.nii")),
         "The loader named 'IO.NoSuchIo' could not be created. The plugin for loading these "
         "files might be missing."},
        {"explicit_loader_fails", entry("IO.NiftiIo", qpath("notes.txt")),
         "The loader 'IO.NiftiIo' failed to load the provided image with status 1: The file is "
         "too short for a NIfTI header"},
        {"no_loader_for_file", entry("", qpath("notes.txt")),
         "Couldn't find a loader that can load the provided file"},
        {"damaged_file_names_the_reason", entry("", qpath("damaged.nii")),
         "The file could not be read (IO.NiftiIo): The file is too short for a NIfTI header"},
        {"index_beyond_sets", secondImage,
         "The loader '' did not load enough images. Expected image index: 1. Actual number of "
         "images: 1"},
        {"remote_dicom", entry("", "https://pacs.example/dicomweb/studies/1"),
         "The loader 'DICOM.DicomIOAlgorithmFolder' failed to load the provided image with "
         "status 1: PACS and DICOMweb sources are not supported"},
    };
    // The capture has to exist before the loop, because the messages searched for afterwards are
    // written while the cases run.
    Testing::LogCapture log(Log::Warning);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = Import::loadEntryAsImage(c.entry, nullptr, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // The log names the file with the loader's reason.
    const std::string prefix = "The loader 'IO.NiftiIo' could not load " + path("notes.txt") + ": ";
    bool logged = false;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The size check also demands some reason text after the prefix.
    for (const Log::Entry &e : log.entries())
        logged |= e.text.rfind(prefix, 0) == 0 && e.text.size() > prefix.size();
    EXPECT_TRUE(logged);
}

}  // namespace
