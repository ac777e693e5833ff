// "Run Algorithm" on a pixelwise model that the ONNX engine runs: the tests' threshold network
// (class k where the intensity exceeds k of the thresholds 100 and 200), once slice by slice and
// once on the whole volume, through the tool's page as the user runs it.

#include "ml/ui/RunAlgorithmAction.h"
#include "support/Controls.h"
#include "tools/labelmap/ui/PaintFixture.h"

#include <Quarvex/Testing/ModalResponder.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace Quarvex {
namespace {

/// The blobs' volume with an intensity ramp along x (55, 65, ... 685: never on a threshold),
/// label B painted on a disc and locked, and the tool built on them as the panel builds it; an
/// error box would fail the test.
class RunAlgorithmOnnxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::unsetenv("TEAMCITY_VERSION");  // error boxes reach the responder, which fails the test
        TypedImage<int16_t> &image = scene.intensities();
        const ImageDescriptor &d = image.descriptor();
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    image.at(x, y, z) = int16_t(55 + 10 * x);
        scene.disc(8, 8, 32, 3, 2);  // x 5 to 11, where the network predicts A
        scene.lockB();
        before = scene.copy();
        tool = scene.tool<RunAlgorithmAction>();
    }

    /// The configuration beside a copy of the network, as a model folder holds them.
    std::string writeModel(const std::string &network, const std::string &yaml)
    {
        std::filesystem::copy_file(std::string(QVX_ML_TEST_MODELS_DIR) + "/" + network,
                                   folder.file(network),
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string path = folder.file("model.yaml");
        Testing::writeFileBytes(path, yaml);
        return path;
    }

    Testing::PaintScene scene;
    std::vector<uint8_t> before;
    std::unique_ptr<RunAlgorithmAction> tool;
    Testing::TemporaryDirectory folder;
};

TEST_F(RunAlgorithmOnnxTest, TheNetworksLabelsReplaceTheLabelMapKeepingLockedLabels)
{
    const struct
    {
        const char *network;
        const char *yaml;
    } cases[] = {
        {"threshold2d.onnx", "engine: onnx\nmodel_file: threshold2d.onnx\ninput_mode: slice\n"},
        {"threshold3d.onnx", "engine: onnx\nmodel_file: threshold3d.onnx\ninput_mode: volume\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.network);
        std::copy(before.begin(), before.end(), scene.labels().pointer());
        const std::size_t levels = scene.undo.levels.size();

        Testing::control<QLineEdit>(*scene.page, "ScriptPath")
            ->setText(QString::fromStdString(writeModel(c.network, c.yaml)));
        Testing::control<QPushButton>(*scene.page, "RunScript")->click();

        for (const auto &seen : Testing::ModalResponder::instance()->seen())
            ADD_FAILURE() << seen.title.toStdString() << ": " << seen.text.toStdString();
        const TypedImage<uint8_t> &labels = scene.labels();
        const ImageDescriptor &d = labels.descriptor();
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x) {
                    const std::size_t k = labels.index(x, y, z);
                    // 55 to 95 background, 105 to 195 label A, 205 and up label B.
                    const uint8_t predicted = x < 5 ? 0 : (x < 15 ? 1 : 2);
                    const uint8_t expected = before[k] == 2 ? 2 : predicted;
                    ASSERT_EQ(int(labels.at(x, y, z)), int(expected)) << x << "," << y << "," << z;
                }
        ASSERT_EQ(scene.undo.levels.size(), levels + 1);
        EXPECT_EQ(scene.undo.levels.back(),
                  (Testing::RecordedLevel{"Quarvex Machine Learning Model model.yaml", {0}}));
    }
}

}  // namespace
}  // namespace Quarvex
