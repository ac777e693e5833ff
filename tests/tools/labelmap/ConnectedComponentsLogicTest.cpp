/*
 * Checks how label frames become numbered components, how those are assigned to labels, and how
 * accepting writes the result back. Small cases spell a slice as rows of digits, so the input and
 * the expected component numbers can be compared by eye. The fixture starts an analysis and runs
 * the event loop until its result has been taken; only then do installed() and its assignments
 * describe that frame. A larger comparison on random volumes checks the threaded analysis against
 * the same steps run one by one. The remaining tests cover superseded and cancelled analyses,
 * splitting, colours, hover texts, limits and stored settings.
 */
#include "tools/labelmap/ConnectedComponentsLogic.h"

#include "support/EventLoop.h"
#include "tools/labelmap/ComponentLabelling.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Data/LabelDataComponent.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace Quarvex {
namespace {

using Stage = ConnectedComponentsLogic::Stage;
using Rows = std::vector<std::string>;  // one slice, rows of digits

// Turns the digits into a one-slice image in which the character index is x and the row index is
// y. The width comes from the first row, so there must be at least one row and none may be shorter
// than the first.
std::shared_ptr<SharedImage> frame(const Rows &rows)
{
    const int h = int(rows.size()), w = int(rows[0].size());
    auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, w, h, 1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->at(x, y, 0) = uint8_t(rows[std::size_t(y)][std::size_t(x)] - '0');
    return std::make_shared<SharedImage>(std::move(image));
}

// The inverse of frame() for slice 0. It stays readable only for values up to 9, because a larger
// number maps to a character past '9'.
Rows rowsOf(const SharedImage &frame)
{
    const auto &image = *frame.mem()->as<uint8_t>();
    Rows rows(std::size_t(image.descriptor().height));
    for (int y = 0; y < image.descriptor().height; ++y)
        for (int x = 0; x < image.descriptor().width; ++x)
            rows[std::size_t(y)] += char('0' + image.at(x, y, 0));
    return rows;
}

// Label positions: 0 Background (0), 1 Liver (1), 2 Spleen (2), 3 Kidney (3).
ComponentLabels layerLabels(bool kidneyLocked = false)
{
    // Position and value coincide in this list, so an assignment such as {2, 3} can be read as
    // component 2 going to Kidney by either meaning. Only the lock of Kidney varies between tests.
    return {{"Background", 0, {0, 0, 0, 0}, false},
            {"Liver", 1, {1, 0, 0, 1}, false},
            {"Spleen", 2, {0, 1, 0, 1}, false},
            {"Kidney", 3, {0, 0, 1, 1}, kidneyLocked}};
}

class ConnectedComponentsLogicTest : public ::testing::Test
{
protected:
    ConnectedComponentsLogicTest()
    {
        // The source reads the member when it is called, so a test can replace labels after
        // construction and before its analysis. It captures this, which ties it to the lifetime of
        // the fixture.
        logic.installed().setLabelSource([this] { return labels; });
    }

    // Starts an analysis and waits for its result.
    void analyse(const SharedImage *labelFrame)
    {
        // A failed assertion here leaves only this helper, not the calling test. That is why
        // callers check the stage or the components again before relying on them.
        ASSERT_TRUE(logic.startAnalysis(labelFrame).has_value());
        // The result is delivered through the event loop, so nothing is installed until events are
        // processed. The wait ends once no analysis is awaited any more.
        Testing::processEventsUntil([this] { return !logic.awaitedAnalysis(); });
    }

    Rows components() const { return rowsOf(*logic.installed().componentImage().get()); }

    // Declared before logic, so it is built first and destroyed last; the label source inside
    // logic refers to it.
    ComponentLabels labels = layerLabels();
    ConnectedComponentsLogic logic{2};
};

// The defaults restrict nothing: a single voxel is large enough, and a negative keepLargest leaves
// the onlyNBiggest switch off.
struct Limits
{
    int minimumSize = 1;
    int keepLargest = -1;  // -1: all
};

struct AnalysisCase
{
    const char *name;
    Rows labels;
    Limits limits;
    Stage stage;
    Rows components;  // empty when back to idle
    // Includes the background, and number 0 even where no voxel carries it.
    unsigned count;
};

class AnalysisCases : public ConnectedComponentsLogicTest,
                      public ::testing::WithParamInterface<AnalysisCase>
{
};

TEST_P(AnalysisCases, InstallsTheComponentsWithTheBackgroundFirst)
{
    const AnalysisCase &c = GetParam();
    const auto labelFrame = frame(c.labels);
    logic.settings().minimumComponentSize = c.limits.minimumSize;
    // With keepLargest at -1 the switch is off and numberBiggest is merely held at 1, so it never
    // receives a negative number.
    logic.settings().onlyNBiggest = c.limits.keepLargest > 0;
    logic.settings().numberBiggest = std::max(c.limits.keepLargest, 1);
    analyse(labelFrame.get());
    EXPECT_EQ(logic.stage(), c.stage);
    EXPECT_EQ(logic.installed().componentCount(), c.count);
    // The idle case has no installed image to read, so its components are not compared.
    if (c.stage == Stage::Assigning) {
        EXPECT_EQ(components(), c.components);
    }
}

// The count includes number 0. In the third case seven voxels of label 1 face a single background
// voxel, yet the background still gets 0. A minimum of 99 exceeds the eight voxels of its whole
// slice, so nothing remains and the stage returns to idle. Keeping one largest allows the
// background plus one region, and of the two single-voxel regions the first stays. In the last
// case regions 1 to 3 and the reserved 0 give a count of 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnalysisCases,
    ::testing::Values(AnalysisCase{"empty_map_is_one_background_component",
                                   {"000", "000"},
                                   {},
                                   Stage::Assigning,
                                   {"000", "000"},
                                   1},
                      AnalysisCase{"region_inside_background",
                                   {"0000", "0110"},
                                   {},
                                   Stage::Assigning,
                                   {"0000", "0110"},
                                   2},
                      AnalysisCase{"region_larger_than_the_background_still_leaves_zero_to_it",
                                   {"1110", "1111"},
                                   {},
                                   Stage::Assigning,
                                   {"1110", "1111"},
                                   2},
                      AnalysisCase{"minimum_size_above_every_component_goes_back_to_idle",
                                   {"0010", "0000"},
                                   {99, 251},
                                   Stage::Idle,
                                   {},
                                   0},
                      AnalysisCase{"keeping_one_largest_keeps_two_components",
                                   {"0100010", "0000000"},
                                   {1, 1},
                                   Stage::Assigning,
                                   {"0100000", "0000000"},
                                   2},
                      // Without any background voxel no region may become the background: 0 stays
                      // free for the dropped components.
                      AnalysisCase{"map_without_background_numbers_its_regions_from_one",
                                   {"1122", "1123"},
                                   {},
                                   Stage::Assigning,
                                   {"1122", "1123"},
                                   4}),
    [](const auto &info) { return std::string(info.param.name); });

// The locked 3s come first in the slice, yet they get number 2: the free region is numbered 1, and
// the locked label's component follows the numbers of the labelling. It is assigned to position 3
// from the start, so only component 1 counts as unassigned.
TEST_F(ConnectedComponentsLogicTest, LockedLabelTouchingBackgroundIsItsOwnPreassignedComponent)
{
    labels = layerLabels(true);
    const auto labelFrame = frame({"03300", "00011"});
    analyse(labelFrame.get());
    ASSERT_EQ(logic.stage(), Stage::Assigning);
    EXPECT_EQ(components(), (Rows{"02200", "00011"}));
    EXPECT_EQ(logic.installed().assignments().locked(), (ComponentNumbering::NumberMap{{2, 3}}));
    EXPECT_EQ(logic.installed().unassignedCount(), 1u);

    // Sends component 1 to Background, so accepting clears the two 1s. The locked component keeps
    // its label, and the 3s come back unchanged.
    logic.installed().setUnassignedTo(0);
    ASSERT_TRUE(logic.installed().accept(*labelFrame));
    EXPECT_EQ(rowsOf(*labelFrame), (Rows{"03300", "00000"}));
}

// The analysis settles the background's number and the locked labels' components on the
// numbers before it writes them; the result must be what the labelling, the exchange of 0 with
// the first background voxel's number and the reassignment of the locked labels give one after
// the other on the images, for any number of threads.
TEST(ConnectedComponentsAnalysis, EqualsLabellingThenRenumberingImageByImage)
{
    struct Volume
    {
        const char *what;
        int w, h, d;
        int values;         // label values 1 .. values - 1 on background 0
        double foreground;  // share of voxels with a label
        int lockedFrom;     // values from here on are locked
        bool noBackground;  // value 1 replaces 0
        int keepLargest;    // -1: all
        int enclosed;       // cubes of label 1 around a core of the first locked value
    };
    // The rows aim at different branches: few labels with locks, far more regions than the 251
    // numbers available, no voxel of value 0, a small limit on the kept regions, and locked voxels
    // enclosed by another label.
    const Volume volumes[]
        = {{"speckles_two_locked", 40, 30, 12, 6, 0.4, 4, false, -1, 0},
           {"dense_more_components_than_numbers", 48, 48, 8, 14, 0.7, 8, false, -1, 0},
           {"no_background_voxel", 30, 30, 6, 5, 1.0, 3, true, 20, 0},
           {"keep_few_one_locked", 32, 32, 10, 4, 0.5, 3, false, 5, 0},
           // A core of locked voxels that touches no background keeps a component of its own
           // during the labelling, which the locked label's component then empties.
           {"locked_cores_inside_labels", 40, 40, 10, 4, 0.05, 3, false, -1, 3}};
    for (const Volume &v : volumes) {
        SCOPED_TRACE(v.what);
        // The fixed seed makes a failing volume reproducible, and each volume starts from the same
        // state regardless of those before it.
        std::mt19937 random(3);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto input = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, v.w, v.h, v.d));
        for (std::size_t i = 0; i < input->elements(); ++i) {
            // The remainder keeps labels within 1 to values - 1; with values = 6 it is 0 to 4,
            // which gives labels 1 to 5.
            if (unit(random) < v.foreground)
                input->pointer()[i] = uint8_t(1 + random() % uint32_t(v.values - 1));
            // Value 0 must be absent for certain here, because the branch without background is
            // chosen by searching for a zero byte.
            if (v.noBackground && input->pointer()[i] == 0)
                input->pointer()[i] = 1;
        }
        // Places cubes of 7 voxels a side at a pitch of 12 along x, overwriting the speckles. Cube
        // 2 covers x = 25 to 31 and its core of 3 voxels a side covers x = 27 to 29, so two layers
        // of label 1 separate the core from anything outside.
        for (int c = 0; c < v.enclosed; ++c)
            for (int z = 1; z < 8; ++z)
                for (int y = 1; y < 8; ++y)
                    for (int x = 1 + 12 * c; x < 8 + 12 * c; ++x) {
                        const bool core = std::abs(x - 4 - 12 * c) <= 1 && std::abs(y - 4) <= 1
                                          && std::abs(z - 4) <= 1;
                        input->at(x, y, z) = uint8_t(core ? v.lockedFrom : 1);
                    }
        ComponentLabels list;
        std::array<bool, 256> locked{};
        std::unordered_map<uint8_t, unsigned long> positions;
        // Position and value are equal in this list, so the positions map must agree with the
        // order in which entries are pushed. The lock flags follow the same threshold in both the
        // list and the array.
        for (int value = 0; value < v.values; ++value) {
            list.push_back(
                {QString::number(value), uint8_t(value), {1, 0, 0, 1}, value >= v.lockedFrom});
            locked[std::size_t(value)] = value >= v.lockedFrom;
            positions[uint8_t(value)] = unsigned(value);
        }

        // The steps one after the other.
        auto expected = TypedImage<uint8_t>::zeros(input->descriptor());
        // One more than the kept regions, because the background takes a number too: keeping 5
        // allows 6 components. This has to agree with maximumCount() of the settings used below.
        const int maximumCount = v.keepLargest < 0 ? 251 : v.keepLargest + 1;
        // Finds the first background voxel in memory order, or null when the volume has none. Its
        // offset from the start of the input also locates the same voxel in the component image.
        const auto *zero
            = static_cast<const uint8_t *>(std::memchr(input->pointer(), 0, input->elements()));
        int count = ComponentLabelling::label(*input, *expected,
                                              ComponentLabelling::lockedAsBackground(locked), 1,
                                              maximumCount, 1, zero ? 0 : 1);
        // Exchanges two numbers through a lookup table. If the first background voxel was labelled
        // 3, the table sends 3 to 0 and 0 to 3 and leaves the rest alone; if it already has 0,
        // nothing changes.
        if (zero) {
            std::array<uint8_t, 256> swap = ComponentLabelling::identity();
            std::swap(swap[0], swap[expected->pointer()[zero - input->pointer()]]);
            ComponentNumbering::rewrite(*expected, swap, 1);
        } else {
            // Number 0 is counted although no voxel carries it, as in the small case whose regions
            // 1 to 3 give 4.
            ++count;
        }
        // Has to come after the exchange, since it works on the final numbers: the locked labels'
        // voxels were treated as background during the labelling and receive their own components
        // only here.
        const ComponentNumbering::NumberMap expectedLocked
            = ComponentNumbering::reassignLockedLabels(*input, *expected, count, locked, positions,
                                                       !zero, 1);
        // Guards against an empty comparison: with a single component the images could agree
        // without testing any numbering.
        ASSERT_GT(count, 1);

        // The expected image was made with one thread, so equality for 2 and 8 shows that the way
        // the work is divided does not influence the numbers.
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            ConnectedComponentsLogic logic(threads);
            logic.installed().setLabelSource([&] { return list; });
            logic.settings().onlyNBiggest = v.keepLargest > 0;
            logic.settings().numberBiggest = std::max(v.keepLargest, 1);
            // Works on a clone, so the input that the expected image was derived from is untouched
            // by the analysis.
            SharedImage labelFrame(input->clone());
            ASSERT_TRUE(logic.startAnalysis(&labelFrame).has_value());
            Testing::processEventsUntil([&] { return !logic.awaitedAnalysis(); });
            ASSERT_EQ(logic.stage(), Stage::Assigning);
            const auto &result = *logic.installed().componentImage().get()->mem()->as<uint8_t>();
            // Compares the images byte by byte: the components must have identical numbers, not
            // merely the same shapes.
            EXPECT_EQ(std::memcmp(result.pointer(), expected->pointer(), expected->elements()), 0);
            EXPECT_EQ(logic.installed().componentCount(), unsigned(count));
            EXPECT_EQ(logic.installed().assignments().locked(), expectedLocked);
        }
    }
}

TEST_F(ConnectedComponentsLogicTest, OnlyTheLatestAnalysisIsInstalled)
{
    const auto labelFrame = frame({"0110", "0000"});
    ASSERT_TRUE(logic.startAnalysis(labelFrame.get()).has_value());
    EXPECT_EQ(logic.stage(), Stage::Analyzing);
    // While the first analysis of a label frame is running, a second one is refused with an error
    // instead of being queued.
    const auto refused = logic.startAnalysis(labelFrame.get());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Error::Code::Refused);
    Testing::processEventsUntil([&] { return !logic.awaitedAnalysis(); });
    ASSERT_EQ(logic.stage(), Stage::Assigning);

    // Two re-analyses: only the second one's result is taken, whichever arrives first.
    Testing::LogCapture log(Log::Info);
    // A null frame re-analyses the installed components. From the assigning stage a further start
    // is accepted and supersedes the one before; the returned numbers tell the results apart.
    const unsigned first = *logic.startAnalysis(nullptr);
    const unsigned second = *logic.startAnalysis(nullptr);
    EXPECT_EQ(second, first + 1);
    std::vector<unsigned> arrived;
    logic.signalAnalysisArrived.connect([&](unsigned number) { arrived.push_back(number); });
    // Waits for both results. If the first arrives before the second it is logged as outdated; if
    // it arrives after, nothing is awaited any more and the other message appears. Waiting for the
    // signal alone could end the test before the late result had been handled.
    Testing::processEventsUntil([&] {
        return !arrived.empty()
               && (log.contains(Log::Info, "", "Outdated analysis, ignoring")
                   || log.contains(Log::Info, "", "Not expecting an analysis, ignoring"));
    });
    // The signal is given only for the result that was taken, so the superseded number never shows
    // up.
    EXPECT_EQ(arrived, std::vector<unsigned>{second});
    EXPECT_EQ(logic.stage(), Stage::Assigning);
}

TEST_F(ConnectedComponentsLogicTest, CancelledAnalysisIsIgnoredWhenItArrives)
{
    Testing::LogCapture log(Log::Info);
    const auto labelFrame = frame({"0110", "0000"});
    ASSERT_TRUE(logic.startAnalysis(labelFrame.get()).has_value());
    // Cancelling returns the stage to idle at once, but the result still arrives later. The wait
    // for the log line makes sure that arrival has happened before the final checks.
    logic.cancelAnalysis();
    EXPECT_EQ(logic.stage(), Stage::Idle);
    Testing::processEventsUntil(
        [&] { return log.contains(Log::Info, "", "Not expecting an analysis, ignoring"); });
    EXPECT_EQ(logic.stage(), Stage::Idle);
    EXPECT_EQ(logic.installed().componentImage().size(), 0);
}

TEST_F(ConnectedComponentsLogicTest, ReanalysisKeepsTheAssignmentsOfTheComponentsItCameFrom)
{
    // Two regions of label 1 that touch: one component, split by a plane and re-analysed.
    const auto labelFrame = frame({"0000000", "0111110", "0000000"});
    analyse(labelFrame.get());
    ASSERT_EQ(logic.installed().componentCount(), 2u);
    ASSERT_TRUE(logic.installed().assign(1, 2));
    // World x of the columns runs -3 .. 3: the plane at x = 0.5 cuts columns 1 to 3 off.
    EXPECT_EQ(
        logic.installed().splitAlongPlane(Eigen::Vector3d::UnitX(), Eigen::Vector3d(0.5, 0, 0)),
        "");
    // The piece cut off takes the next free number, 2, and is unassigned. The rest keeps number 1
    // together with its assignment to Spleen.
    EXPECT_EQ(components(), (Rows{"0000000", "0222110", "0000000"}));
    EXPECT_EQ(logic.installed().assignments().assigned(), (ComponentNumbering::NumberMap{{1, 2}}));

    analyse(nullptr);
    ASSERT_EQ(logic.stage(), Stage::Assigning);
    // Re-analysis numbers the pieces afresh: columns 4 and 5 were component 1 and are now 2. The
    // assignment follows the voxels, so {1, 2} becomes {2, 2}, and the new component 1 is the
    // unassigned one.
    EXPECT_EQ(components(), (Rows{"0000000", "0111220", "0000000"}));
    EXPECT_EQ(logic.installed().assignments().assigned(), (ComponentNumbering::NumberMap{{2, 2}}));
    EXPECT_EQ(logic.installed().unassignedText(), "1 unassigned component");
}

TEST_F(ConnectedComponentsLogicTest, ReanalysisKeepsLockedComponentsLocked)
{
    labels = layerLabels(true);
    const auto labelFrame = frame({"0330110", "0000000"});
    analyse(labelFrame.get());
    ASSERT_EQ(components(), (Rows{"0220110", "0000000"}));
    // The second pass works on component numbers instead of label values, so the lock has to be
    // carried over from component 2.
    analyse(nullptr);
    EXPECT_EQ(components(), (Rows{"0220110", "0000000"}));
    EXPECT_EQ(logic.installed().assignments().locked(), (ComponentNumbering::NumberMap{{2, 3}}));
    // Locked components are part of assigned() as well; locked() is the subset that cannot be
    // changed.
    EXPECT_EQ(logic.installed().assignments().assigned(), (ComponentNumbering::NumberMap{{2, 3}}));
}

TEST_F(ConnectedComponentsLogicTest, LabelMapTooLargeIsRefusedBeforeAnyWork)
{
    // 2^31 voxels; the fresh mapping stays untouched.
    SharedImage huge(
        TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 1024, 1024, 2048)));
    const auto refused = logic.startAnalysis(&huge);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Error::Code::Refused);
    // The voxel count is one more than a signed 32-bit integer can hold. The message must state it
    // exactly, which would fail if the product had overflowed.
    EXPECT_NE(refused.error().message.find("2147483648 voxels"), std::string::npos);
    EXPECT_EQ(logic.stage(), Stage::Idle);
    EXPECT_FALSE(logic.awaitedAnalysis());
}

TEST_F(ConnectedComponentsLogicTest, InitialisesFromTheLabelValues)
{
    labels = layerLabels(true);
    const auto labelFrame = frame({"0013", "1133"});
    ASSERT_TRUE(logic.initFromLabels(*labelFrame).has_value());
    EXPECT_EQ(logic.stage(), Stage::Assigning);
    // Here the numbers come from the label values and not from connectivity. The values present,
    // 0, 1 and 3, become 0, 1 and 2, so the absent value 2 leaves no gap. The locked Kidney is
    // therefore component 2.
    EXPECT_EQ(components(), (Rows{"0012", "1122"}));
    EXPECT_EQ(logic.installed().componentCount(), 3u);
    EXPECT_EQ(logic.installed().assignments().locked(), (ComponentNumbering::NumberMap{{2, 3}}));

    // Without a background voxel number 0 stays free.
    ASSERT_TRUE(logic.initFromLabels(*frame({"22", "33"})).has_value());
    EXPECT_EQ(components(), (Rows{"11", "22"}));
    // Values 2 and 3 become components 1 and 2, and the reserved 0 makes the count 3. The second
    // call also replaces what the first one installed.
    EXPECT_EQ(logic.installed().componentCount(), 3u);
}

TEST_F(ConnectedComponentsLogicTest, InitialisingFromAllValuesIsRefused)
{
    // A row with one voxel for each value from 0 to 255, so that every possible label value is
    // present.
    auto all = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 256, 1, 1));
    for (int v = 0; v < 256; ++v)
        all->pointer()[v] = uint8_t(v);
    const auto refused = logic.initFromLabels(SharedImage(std::move(all)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "The initialization generated more than 256 components. "
                                       "This is not supported at the moment.");
    EXPECT_EQ(logic.stage(), Stage::Idle);
}

TEST_F(ConnectedComponentsLogicTest, AssigningEveryComponentAllowsAccepting)
{
    const auto labelFrame = frame({"1010100", "0000000"});
    analyse(labelFrame.get());
    ASSERT_EQ(logic.installed().componentCount(), 4u);
    EXPECT_EQ(logic.installed().unassignedText(), "3 unassigned components");
    ASSERT_TRUE(logic.installed().assign(2, 2));
    EXPECT_FALSE(logic.installed().assign(0, 2));  // the background
    // Fills only the gaps: components 1 and 3 go to Kidney, while component 2 keeps the Spleen
    // assigned above. The accepted frame shows this as 3, 2, 3.
    logic.installed().setUnassignedTo(3);
    EXPECT_EQ(logic.installed().unassignedText(), "0 unassigned components");
    EXPECT_EQ(logic.installed().unassignedCount(), 0u);
    ASSERT_TRUE(logic.installed().accept(*labelFrame));
    EXPECT_EQ(rowsOf(*labelFrame), (Rows{"3020300", "0000000"}));
}

TEST_F(ConnectedComponentsLogicTest, PreviousLabelIsTheLabelUnderTheFirstVoxel)
{
    const auto labelFrame = frame({"000000", "011220", "000000"});
    analyse(labelFrame.get());
    ASSERT_EQ(components(), (Rows{"000000", "011220", "000000"}));
    // An outline around the middle gathers a 1 and a 2 into one new component.
    SharedImageSet inside(frame({"000000", "001100", "000000"}));
    // The outline covers columns 2 and 3, which become component 3. Columns 1 and 4 keep numbers 1
    // and 2.
    ASSERT_TRUE(logic.installed().splitInside(inside));
    ASSERT_EQ(components(), (Rows{"000000", "013320", "000000"}));
    logic.installed().setUnassignedToPreviousLabel(*labelFrame);
    // Component 3 covers a 1 in column 2 and a 2 in column 3. The first voxel decides, so it goes
    // to label 1.
    EXPECT_EQ(logic.installed().assignments().assigned(),
              (ComponentNumbering::NumberMap{{1, 1}, {2, 2}, {3, 1}}));
}

TEST_F(ConnectedComponentsLogicTest, ResetKeepsOnlyTheLockedAssignments)
{
    labels = layerLabels(true);
    const auto labelFrame = frame({"0330110", "0000000"});
    analyse(labelFrame.get());
    // Component 1 goes to Liver beside the locked component 2, so there are two assignments and
    // the reset has one to remove.
    logic.installed().setUnassignedTo(1);
    ASSERT_EQ(logic.installed().assignments().assigned().size(), 2u);
    logic.installed().resetAssignments();
    EXPECT_EQ(logic.installed().assignments().assigned(), logic.installed().assignments().locked());
}

TEST_F(ConnectedComponentsLogicTest, ColoursFollowTheAssignments)
{
    const auto labelFrame = frame({"1010100", "0000000"});
    analyse(labelFrame.get());
    logic.installed().assign(1, 0);  // to the background label
    logic.installed().assign(2, 2);
    const auto &configs
        = logic.installed().componentImage().components().get<LabelDataComponent>()->labelConfigs();
    // Shows the rules by component: 0 is hidden in both views; 1, assigned to the background
    // label, is dark grey in 2D and hidden in 3D; 2 takes the colour of its label; 3 is unassigned
    // and keeps its pale palette colour.
    EXPECT_FALSE(configs.at(0).visible2d);
    EXPECT_FALSE(configs.at(0).visible3d);
    EXPECT_EQ(configs.at(1).color, Eigen::Vector4d(0.1, 0.1, 0.1, 1.0));
    EXPECT_TRUE(configs.at(1).visible2d);
    EXPECT_FALSE(configs.at(1).visible3d);
    EXPECT_EQ(configs.at(2).color, labels[2].color);
    EXPECT_EQ(configs.at(3).color, InstalledComponents::palePalette()[3]);
    // The pale colours keep their hue at saturation 0.2 and value 0.8.
    const Eigen::Vector4d pale = InstalledComponents::palePalette()[3];
    EXPECT_NEAR(pale.head<3>().maxCoeff(), 0.8, 1e-6);
    // Saturation is one minus the smallest channel over the largest. With a largest channel of 0.8
    // and a saturation of 0.2, the smallest is 0.64.
    EXPECT_NEAR(1.0 - pale.head<3>().minCoeff() / pale.head<3>().maxCoeff(), 0.2, 1e-6);
}

TEST_F(ConnectedComponentsLogicTest, HoverAndMenuNameTheComponents)
{
    labels = layerLabels(true);
    const auto labelFrame = frame({"1030100", "0000000"});
    analyse(labelFrame.get());
    // Components: 1 and 2 the two 1s, 3 the locked 3.
    logic.installed().assign(1, 2);
    // Neither the background nor a missing value has a text. An unassigned component shows its
    // number without a colour, an assigned one the name and colour of its label, and a locked one
    // is marked as such.
    EXPECT_FALSE(logic.installed().assignments().hoverText(0.0));
    EXPECT_FALSE(logic.installed().assignments().hoverText(std::nullopt));
    EXPECT_EQ(logic.installed().assignments().hoverText(2.0)->text, "Component #2");
    EXPECT_FALSE(logic.installed().assignments().hoverText(2.0)->color);
    EXPECT_EQ(logic.installed().assignments().hoverText(1.0)->text, "Spleen");
    EXPECT_EQ(*logic.installed().assignments().hoverText(1.0)->color, Eigen::Vector4d(0, 1, 0, 1));
    EXPECT_EQ(logic.installed().assignments().hoverText(3.0)->text, "Kidney (locked)");
    EXPECT_TRUE(logic.installed().assignments().assignableByClick(2.0));
    EXPECT_FALSE(logic.installed().assignments().assignableByClick(3.0));
    EXPECT_FALSE(logic.installed().assignments().assignableByClick(0.0));

    const auto menu = logic.installed().assignments().labelMenu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[1].name, "Liver");
    // A label is unused when no component is assigned to it. Spleen is used by component 1 and
    // Kidney by the locked component 3, which leaves Liver.
    EXPECT_TRUE(menu[1].unused);
    EXPECT_FALSE(menu[2].unused);
    EXPECT_FALSE(menu[3].unused);
}

TEST_F(ConnectedComponentsLogicTest, WarnsWhenTheLimitsKeepMoreThanTheResultDid)
{
    // Held by reference, so the changes below act on the settings of the logic after its result is
    // installed.
    ConnectedComponentsSettings &settings = logic.settings();
    settings.onlyNBiggest = true;
    settings.numberBiggest = 2;
    settings.minimumComponentSize = 3;
    EXPECT_FALSE(logic.limitsExceedResult());  // idle
    // The temporary frame lives until the end of this statement, and analyse() returns only after
    // the wait, so the pointer stays valid during the analysis. The regions have 3 and 2 voxels,
    // and the minimum of 3 drops the second.
    analyse(frame({"0111011", "0000000"}).get());
    ASSERT_EQ(logic.stage(), Stage::Assigning);
    EXPECT_FALSE(logic.limitsExceedResult());
    // Raising the limit from 2 to 5 could keep more than the installed result, whereas lowering it
    // to 1 could not. Switching the limit off counts as raising it.
    settings.numberBiggest = 5;
    EXPECT_TRUE(logic.limitsExceedResult());
    settings.numberBiggest = 1;
    EXPECT_FALSE(logic.limitsExceedResult());
    settings.onlyNBiggest = false;  // all components
    EXPECT_TRUE(logic.limitsExceedResult());
    settings.onlyNBiggest = true;
    settings.minimumComponentSize = 4;
    EXPECT_FALSE(logic.limitsExceedResult());
    // One relaxed limit is enough for the warning: a minimum of 2 would admit the smaller region,
    // even though numberBiggest is still below the value used for the analysis.
    settings.minimumComponentSize = 2;
    EXPECT_TRUE(logic.limitsExceedResult());
}

TEST(ConnectedComponentsSettings, TakesThePresentKeysWithinTheControlsRanges)
{
    ConnectedComponentsSettings settings;
    settings.numberBiggest = 7;
    Properties stored;
    stored.setParam("autoStart", false);
    // The numbers are stored as text here. A value above the range is cut to 99999, while "-4"
    // does not parse as an unsigned number and leaves the previous 7 in place.
    stored.setParam("minimumComponentSize", std::string("123456"));
    stored.setParam("numberBiggest", std::string("-4"));
    settings.configure(&stored);
    EXPECT_FALSE(settings.autoStart);
    EXPECT_EQ(settings.minimumComponentSize, 99999);
    EXPECT_EQ(settings.numberBiggest, 7);  // not an unsigned number
    EXPECT_FALSE(settings.onlyNBiggest);   // absent
    EXPECT_EQ(settings.maximumCount(), 251);
    settings.onlyNBiggest = true;
    // The 7 kept regions plus the background.
    EXPECT_EQ(settings.maximumCount(), 8);

    // A round trip through Properties must restore each of the four settings, including those that
    // differ from a fresh object.
    Properties written;
    settings.configuration(&written);
    ConnectedComponentsSettings restored;
    restored.configure(&written);
    EXPECT_EQ(restored.minimumComponentSize, 99999);
    EXPECT_TRUE(restored.onlyNBiggest);
    EXPECT_EQ(restored.numberBiggest, 7);
    EXPECT_FALSE(restored.autoStart);
}

TEST_F(ConnectedComponentsLogicTest, AcceptOutsideAssigningWritesNothing)
{
    const auto labelFrame = frame({"0110"});
    // No analysis was started, so the stage is still idle and there are no components to write;
    // accept() reports false and leaves the frame as it was.
    EXPECT_FALSE(logic.installed().accept(*labelFrame));
    EXPECT_EQ(rowsOf(*labelFrame), (Rows{"0110"}));
}

}  // namespace
}  // namespace Quarvex
