/*
 * Checks the rules that decide whether two image sets can be registered, and the settings trees
 * built for a registration. The first test feeds pairs of small sets to the rule and expects it to
 * accept just one image on each side, with equal channel counts and both 2D or both 3D. The second
 * test edits a list of model names and then reads back the linear and the deformable settings by
 * name.
 */
#include "common/ImageRegistrationRules.h"

#include <Quarvex/Data/SharedImageSet.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Quarvex;

namespace {

// Only the counts matter to the tests, so the pixels are never filled. Zero frames gives a set
// that exists but is empty, unlike the null pointer that the "none" factory returns.
std::unique_ptr<SharedImageSet> set(int frames, int slices, int channels = 1)
{
    auto result = std::make_unique<SharedImageSet>();
    for (int i = 0; i < frames; ++i) {
        result->add(std::make_shared<SharedImage>(
            MemImage::create(ImageDescriptor(PixelType::UInt8, 8, 8, slices, channels))));
    }
    return result;
}

TEST(ImageRegistrationRules, WhenTheRegistrationControlsAreUsable)
{
    struct Case
    {
        const char *name;
        std::function<std::unique_ptr<SharedImageSet>()> fixed, moving;
        bool enabled;
    };
    const auto none = [] { return std::unique_ptr<SharedImageSet>(); };
    for (const Case &c : {
             Case{"two volumes", [] { return set(1, 5); }, [] { return set(1, 7); }, true},
             Case{"two 2D images", [] { return set(1, 1, 3); }, [] { return set(1, 1, 3); }, true},
             Case{"no dataset", none, [] { return set(1, 5); }, false},
             Case{"no moving image", [] { return set(1, 5); }, none, false},
             Case{"moving set with two images", [] { return set(1, 5); }, [] { return set(2, 5); },
                  false},
             Case{"fixed set with two images", [] { return set(2, 5); }, [] { return set(1, 5); },
                  false},
             Case{"2D onto 3D", [] { return set(1, 5); }, [] { return set(1, 1); }, false},
             Case{"channel counts differ", [] { return set(1, 5, 1); }, [] { return set(1, 5, 2); },
                  false},
             Case{"empty moving set", [] { return set(1, 5); }, [] { return set(0, 5); }, false},
         }) {
        const auto fixed = c.fixed();
        const auto moving = c.moving();
        EXPECT_EQ(Utils::registrationControlsEnabled(fixed.get(), moving.get()), c.enabled)
            << c.name;
    }
}

TEST(ImageRegistrationRules, AffineChoiceAndSettingsTrees)
{
    std::vector<std::string> models{"Rigid", "Affine"};
    Utils::setAffineChoice(models, false);
    // The repeated calls show that removing an absent entry changes nothing and that adding a
    // present one makes no duplicate.
    Utils::setAffineChoice(models, false);
    EXPECT_EQ(models, std::vector<std::string>{"Rigid"});
    Utils::setAffineChoice(models, true);
    Utils::setAffineChoice(models, true);
    EXPECT_EQ(models, (std::vector<std::string>{"Rigid", "Affine"}));

    for (bool affine : {false, true}) {
        const Properties p = Utils::linearRegistrationSettings(affine);
        EXPECT_EQ(p.name(), "ImageRegistration");
        EXPECT_EQ(p.param("Mode", std::string()), "Linear");
        const Properties *optimizer = p.subProperties("Linear")->subProperties("Optimizer");
        // The fallback is the opposite of the expected value, so a missing parameter fails the
        // check instead of passing by default.
        EXPECT_EQ(p.subProperties("Linear")->param("affine", !affine), affine);
        // An affine transform in 3D has 12 parameters, a rigid one 6 (three rotations, three
        // shifts).
        EXPECT_EQ(optimizer->param("dim", 0), affine ? 12 : 6);
        EXPECT_EQ(optimizer->param("type", 0), 34);
        EXPECT_TRUE(optimizer->param("updateOnlyIfBetter", false));
        EXPECT_NE(p.subProperties("SimilarityMeasureFactory"), nullptr);
    }
    const Properties demons = Utils::deformableRegistrationSettings(6, 1, 5, 100);
    EXPECT_EQ(demons.param("Mode", std::string()), "Demons");
    // Collected in stored order, so the comparison checks the order of the parameters as well as
    // their values.
    std::vector<std::string> names;
    for (const auto &param : demons.subProperties("Demons")->params())
        names.push_back(std::string(param.name()) + "=" + std::string(param.text()));
    EXPECT_EQ(names, (std::vector<std::string>{"numLevels=6", "minLevel=1", "halfKernelSize=5",
                                               "maxIterations=100"}));
}

}  // namespace
