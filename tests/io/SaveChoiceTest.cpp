/*
 * Checks how an image's dimensions become a list of formats to save in, and how a path plus a
 * chosen filter become one format and a final path. The rows offered for an image are what
 * saveFilters and resolveSaveChoice then work on. resolveSaveChoice answers with a pair of row and
 * path, or with nothing when the path is empty or the filter is unknown.
 */
#include "io/SaveChoice.h"

#include "dataset/ImageMetadata.h"

#include <Quarvex/Data/ImageDescriptor.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

ImageMetadata image(int frames, int slices)
{
    ImageMetadata m;
    m.width = 64;
    m.height = 64;
    m.slices = slices;
    m.images = frames;
    m.channels = 1;
    m.type = int(PixelType::UInt8);
    return m;
}

TEST(SaveChoice, SeveralFramesOfferOnlyFormatsThatHoldSeveralImages)
{
    const std::vector<IO::OutputFormat> single = IO::offeredOutputFormats(image(1, 1));
    const std::vector<IO::OutputFormat> multi = IO::offeredOutputFormats(image(3, 1));
    ASSERT_FALSE(single.empty());
    // Strictly fewer: at least one format offered for a single frame can't hold several, so three
    // frames must lose it.
    EXPECT_LT(multi.size(), single.size());
    for (const IO::OutputFormat &row : multi)
        EXPECT_TRUE(row.supportsMultipleImages) << row.name.toStdString();
    // Table order is kept.
    const QStringList filters = IO::saveFilters(single);
    EXPECT_EQ(filters.front(), QStringLiteral("MetaImage (*.mhd)"));
    EXPECT_TRUE(filters.contains(QStringLiteral("NIFTI Compressed (*.nii.gz)")));
}

TEST(SaveChoice, ChosenFilterOrTypedExtensionPicksTheRowAndAMissingExtensionIsAdded)
{
    const std::vector<IO::OutputFormat> offered = IO::offeredOutputFormats(image(1, 4));
    struct Case
    {
        const char *what;
        QString path;
        QString filter;
        QString expectedPath;
        // Null where no choice is expected.
        const char *expectedFormat;
    };
    // A typed extension that is on offer decides before the filter does. A path ending in the
    // first part of the chosen extension gets only the rest: knee.nii with *.nii.gz becomes
    // knee.nii.gz. A suffix that no offered format has stays in the name, so knee.v2 becomes
    // knee.v2.mhd.
    const Case cases[] = {
        {"appended", QStringLiteral("/out/knee"), QStringLiteral("NIFTI Compressed (*.nii.gz)"),
         QStringLiteral("/out/knee.nii.gz"), "NIFTI Compressed"},
        {"kept", QStringLiteral("/out/knee.mhd"), QStringLiteral("MetaImage (*.mhd)"),
         QStringLiteral("/out/knee.mhd"), "MetaImage"},
        {"any_case", QStringLiteral("/out/knee.MHD"), QStringLiteral("MetaImage (*.mhd)"),
         QStringLiteral("/out/knee.MHD"), "MetaImage"},
        {"typed_extension_picks_its_writer", QStringLiteral("/out/knee.nii.gz"),
         QStringLiteral("MetaImage (*.mhd)"), QStringLiteral("/out/knee.nii.gz"),
         "NIFTI Compressed"},
        {"typed_stem_of_the_chosen_extension", QStringLiteral("/out/knee.nii"),
         QStringLiteral("NIFTI Compressed (*.nii.gz)"), QStringLiteral("/out/knee.nii.gz"),
         "NIFTI Compressed"},
        {"unknown_suffix_is_part_of_the_name", QStringLiteral("/out/knee.v2"),
         QStringLiteral("MetaImage (*.mhd)"), QStringLiteral("/out/knee.v2.mhd"), "MetaImage"},
        {"dotted_folder_is_not_an_extension", QStringLiteral("/out.nii/knee"),
         QStringLiteral("MetaImage (*.mhd)"), QStringLiteral("/out.nii/knee.mhd"), "MetaImage"},
        {"cancelled", QString(), QStringLiteral("MetaImage (*.mhd)"), QString(), nullptr},
        {"unknown_filter", QStringLiteral("/out/knee"), QStringLiteral("Other (*.x)"), QString(),
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = IO::resolveSaveChoice(offered, c.path, c.filter);
        // Fatal, so a choice that appears where none is expected doesn't go on to compare its name
        // with a null pointer.
        ASSERT_EQ(choice.has_value(), c.expectedFormat != nullptr);
        if (choice) {
            EXPECT_EQ(choice->first.name.toStdString(), c.expectedFormat);
            EXPECT_EQ(choice->second, c.expectedPath);
        }
    }
}

}  // namespace
}  // namespace Quarvex
