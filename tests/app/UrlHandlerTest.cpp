/*
 * Checks share links in both directions: parseShareLink turns link text into an optional command,
 * and generateShareLink builds the link for a project and dataset. The parsing tables compare the
 * text that describe() makes of the command, where "nothing" stands for no command, a dash for an
 * absent field and link=1 for a command that came from a link. The round trip feeds generated
 * links back to the parser and compares the fields themselves, so encoding and decoding have to
 * change together.
 */
#include "app/UrlHandler.h"

#include "CommandText.h"

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

using Vindra::Testing::describe;

struct LinkCase
{
    const char *name;
    // Null in the one row whose link is too long to write out; the loop builds that link.
    const char *link;
    const char *expected;
};

TEST(UrlHandlerTest, LinksGiveTheirCommand)
{
    // Items are separated before their values are decoded: in the server row %26 becomes an &
    // inside the project path, so b=2 stays part of it, and only the bare & starts the dataset.
    // Dataset ids are taken as written, which is why a%20b keeps its escape.
    const LinkCase cases[] = {
        {"scheme case does not matter", "QuarvexVindra:open-project?project=%2Fdata%2Fp1",
         "open-project path=/data/p1 dataset=- tab=- link=1"},
        {"path case matters", "quarvexvindra:Open-Project?project=x", "nothing"},
        {"open-project needs a project", "quarvexvindra:open-project?dataset=abc", "nothing"},
        {"later project wins", "quarvexvindra:open-project?project=a&project=b",
         "open-project path=b dataset=- tab=- link=1"},
        {"dataset id is never decoded", "quarvexvindra:open-project?project=p&dataset=a%20b",
         "open-project path=p dataset=a%20b tab=- link=1"},
        {"server project location",
         "quarvexvindra:open-project?project=https%3A%2F%2Fhost%3A8443%2Fp%3Fa%3D1%26b%3D2&dataset="
         "7",
         "open-project path=https://host:8443/p?a=1&b=2 dataset=7 tab=- link=1"},
        {"items without key are skipped", "quarvexvindra:open-project?project=p&dataset",
         "open-project path=p dataset=- tab=- link=1"},
        {"annotate with image and short seg",
         "quarvexvindra:annotate?image=%2Fimg%2Fct.nii&seg=%2Fimg%2Fct_seg.nii",
         "annotate image=/img/ct.nii seg=/img/ct_seg.nii project=- export=- link=1"},
        {"segmentation after seg wins",
         "quarvexvindra:annotate?image=i&seg=first&segmentation=second",
         "annotate image=i seg=second project=- export=- link=1"},
        {"annotate with all items decoded",
         "quarvexvindra:annotate?image=a%20b.nii&project=p%2Ecfg.xml&export=%2Ftmp%2Fx.qvf&other=1",
         "annotate image=a b.nii seg=- project=p.cfg.xml export=/tmp/x.qvf link=1"},
        {"annotate needs an image", "quarvexvindra:annotate?project=p.xml", "nothing"},
        {"unknown command", "quarvexvindra:export?project=p", "nothing"},
        {"other scheme", "https://host/open-project?project=p", "nothing"},
        {"plain path", "/data/p1", "nothing"},
        {"empty text", "", "nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(UrlHandler::parseShareLink(c.link)), c.expected);
    }
}

TEST(UrlHandlerTest, ShareLinkEncodesTheLocationAndKeepsTheDataset)
{
    EXPECT_EQ(UrlHandler::generateShareLink("/home/u/p1", std::string("42")).string(),
              "quarvexvindra:open-project?project=%2Fhome%2Fu%2Fp1&dataset=42");
    // Without a dataset the whole item is left out, not written with an empty value.
    EXPECT_EQ(UrlHandler::generateShareLink("/home/u/p1", std::nullopt).string(),
              "quarvexvindra:open-project?project=%2Fhome%2Fu%2Fp1");
}

TEST(UrlHandlerTest, ShareLinkReadsBackAsTheSameProjectAndDataset)
{
    struct RoundTrip
    {
        const char *name;
        const char *location;
        std::optional<std::string> dataset;
    };
    // A percent sign in the location needs encoding too: %41 has to travel as %2541 to come back
    // as %41, since a bare one would be read as the letter A. The ids use only letters, digits and
    // a hyphen, which need no encoding.
    const RoundTrip cases[] = {
        {"local folder with dataset", "/home/u/p1", "42"},
        {"local folder without dataset", "/home/u/p1", std::nullopt},
        {"every reserved character", "/a!#$%&*+,;=?@[]:/b", "d-1"},
        {"blanks and non-ASCII", "/home/u/Projekt Größe 1", "x"},
        {"server project with query", "https://host:8443/api/projects/7?x=1&y=%41", "0f3c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = UrlHandler::generateShareLink(c.location, c.dataset).string();
        const auto command = UrlHandler::parseShareLink(link);
        // This must stop the test on failure, because the command is dereferenced next. The same
        // holds for the null check below: get_if gives null for another kind of command.
        ASSERT_TRUE(command) << link;
        const auto *open = std::get_if<Vindra::Args::OpenProjectCommand>(&*command);
        ASSERT_NE(open, nullptr) << describe(command);
        EXPECT_EQ(open->projectPath, c.location);
        EXPECT_EQ(open->datasetId, c.dataset);
        EXPECT_TRUE(open->fromLink);
    }
}

// One bad field gives no command at all, even beside a good one: image=i is enough by itself, yet
// the control character in its export refuses the link.
TEST(UrlHandlerTest, HostileFieldsRefuseTheWholeLink)
{
    // This makes 4203 characters as written and 4201 once %2F is a slash; the row expects that to
    // be over the cap.
    const std::string longPath = "%2F" + std::string(4200, 'a');
    // %C2%9B is well-formed UTF-8 for the control character U+009B, so checking the encoding alone
    // would let it pass. %C0%AF spells a slash in two bytes, which UTF-8 forbids. The last row
    // guards against refusing too much: %C3%B6 must still give ö.
    const LinkCase cases[] = {
        {"NUL in the project", "quarvexvindra:open-project?project=%2Fdata%00.xml", "nothing"},
        {"line break in the image", "quarvexvindra:annotate?image=a%0Ab.nii", "nothing"},
        {"terminal escape in the export", "quarvexvindra:annotate?image=i&export=%1B%5B2J",
         "nothing"},
        {"C1 control", "quarvexvindra:annotate?image=a%C2%9Bb", "nothing"},
        {"invalid UTF-8", "quarvexvindra:open-project?project=%2Fp%FF", "nothing"},
        {"overlong UTF-8 slash", "quarvexvindra:annotate?image=%C0%AFetc", "nothing"},
        {"malformed escape", "quarvexvindra:open-project?project=%2Fp%zz", "nothing"},
        {"escape cut off", "quarvexvindra:annotate?image=img%4", "nothing"},
        {"dataset leaving its folder", "quarvexvindra:open-project?project=p&dataset=..",
         "nothing"},
        {"dataset with a slash", "quarvexvindra:open-project?project=p&dataset=a/b", "nothing"},
        {"field beyond the length cap", nullptr, "nothing"},
        {"UTF-8 and encoded blanks stay fine",
         "quarvexvindra:annotate?image=%2Fdata%2FGr%C3%B6%C3%9Fe%20%E2%82%AC.nii",
         "annotate image=/data/Größe €.nii seg=- project=- export=- link=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = c.link ? c.link : "quarvexvindra:open-project?project=" + longPath;
        EXPECT_EQ(describe(UrlHandler::parseShareLink(link)), c.expected);
    }
}

}  // namespace
}  // namespace Quarvex
