/*
 * Tests of the main window through its menus, data list, display and panel dock. The fixture
 * registers a factory with a visible and a hidden PanelAlgorithm, plus a controller factory that
 * builds a Panel for them, and then creates the window. Since a Panel is destroyed inside the
 * calls under test, it leaves its findings in the global g_log, which is read afterwards.
 * Base.Threshold, which is expected to compute without a panel, covers the direct path of
 * runAlgorithm.
 */
#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Framework/AlgorithmController.h>
#include <Quarvex/Framework/Workspace.h>
#include <Quarvex/GL/QtDisplayWidget.h>
#include <Quarvex/HostShell/Controllers.h>
#include <Quarvex/HostShell/MainWindowBase.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

// The 256 voxels count from 0 to 49 over and over, so voxel 50 holds 0 again and the last one,
// 255, holds 5. With its 4 slices the set passes as a volume in showsAsVolume.
std::unique_ptr<SharedImageSet> volume(const std::string &name)
{
    auto mem = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UInt8, 8, 8, 4));
    for (int i = 0; i < 8 * 8 * 4; ++i)
        mem->pointer()[i] = uint8_t(i % 50);
    auto set = std::make_unique<SharedImageSet>(std::move(mem));
    set->setName(name);
    return set;
}

// An algorithm with a panel: it records whether its panel outlived the data it works on.
class PanelAlgorithm : public Algorithm
{
public:
    explicit PanelAlgorithm(SharedImageSet *image)
        : image(image)
    {
    }
    // Accepts exactly one image. A null out asks only whether the data fits; otherwise the caller
    // receives a new object to own.
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        const auto images = data.getImages();
        if (images.size() != 1)
            return false;
        if (out)
            *out = new PanelAlgorithm(images[0]);
        return true;
    }
    void compute() override { setStatus(Success); }

    SharedImageSet *image;
    Parameter<bool> flag{"Flag", false, this};
    Parameter<std::string> text{"Text", "abc", this};
    Parameter<int> number{"Number", 2, this};
};

struct PanelLog
{
    bool imageAliveAtTeardown = false;
    int selectionsSeen = 0;
};
PanelLog g_log;

// A receiver, so that its connection goes with it: the window creates a panel once only to learn
// that the algorithm has one.
class Panel : public DefaultAlgorithmController, public SignalReceiver
{
public:
    explicit Panel(Algorithm *algorithm)
        : DefaultAlgorithmController(algorithm, QString(), false, false)
    {
        auto *panel = static_cast<PanelAlgorithm *>(algorithm);
        panel->image->signalDeleted.connect(this, [this](Data *) { m_imageGone = true; });
    }
    // The destructor also runs for the trial panel of runAlgorithm, so the value gets overwritten
    // and the panel destroyed last decides.
    ~Panel() override { g_log.imageAliveAtTeardown = !m_imageGone; }
    void onSelectedDataChanged(const DataList &) override { ++g_log.selectionsSeen; }

private:
    bool m_imageGone = false;
};

class PanelFactory : public AlgorithmControllerFactory
{
public:
    PanelFactory()
        : AlgorithmControllerFactory("TestPanels")
    {
    }
    // Null says that this factory has no panel for the algorithm, which lets other algorithms pass
    // through untouched.
    AlgorithmController *create(Algorithm *algorithm) const override
    {
        return dynamic_cast<PanelAlgorithm *>(algorithm) ? new Panel(algorithm) : nullptr;
    }
};

class MainWindowBaseTest : public ::testing::Test
{
protected:
    // The factories have to be registered before the window is created, because its constructor
    // builds the menus from them.
    void SetUp() override
    {
        auto factory = std::make_unique<AlgorithmFactory>("Test");
        factory->registerAlgorithm<PanelAlgorithm>("Panel", "Testing;Panel Tool");
        factory->registerAlgorithm<PanelAlgorithm>("HiddenPanel", "Testing;Hidden",
                                                   AlgorithmFactory::Hidden);
        FactoryRegistry::get().registerFactory(std::move(factory));
        AlgorithmControllerFactory::registerFactory(std::make_unique<PanelFactory>());
        window = std::make_unique<MainWindowBase>();
        g_log = {};
    }
    void TearDown() override
    {
        // The window goes first, while the factories that its algorithms and panels came from are
        // still registered.
        window.reset();
        FactoryRegistry::get().unregisterFactory("Test");
        AlgorithmControllerFactory::unregisterFactory("TestPanels");
    }

    QStringList menuEntries(const QString &menuTitle) const
    {
        QStringList entries;
        for (QAction *menu : window->menuBar()->actions())
            if (menu->text() == menuTitle && menu->menu())
                for (QAction *entry : menu->menu()->actions())
                    entries << entry->text();
        return entries;
    }

    std::unique_ptr<MainWindowBase> window;
};

TEST_F(MainWindowBaseTest, MenusListVisibleAlgorithmsByCategory)
{
    // Comparing the whole list also shows that the entry "Hidden" of the same category is left
    // out.
    EXPECT_EQ(menuEntries("Testing"), QStringList{"Panel Tool"});
    EXPECT_TRUE(menuEntries("Base").contains("Threshold"));
    EXPECT_FALSE(menuEntries("Base").contains("Fail"));  // hidden
}

TEST_F(MainWindowBaseTest, AlgorithmsWithoutPanelComputeOnTheSelectionAndAddTheirOutput)
{
    window->dataModel().add(volume("ct"));
    window->selectData(window->dataModel().getAll());
    ASSERT_TRUE(window->runAlgorithm("Base.Threshold"));
    ASSERT_EQ(window->dataModel().size(), 2);
    EXPECT_EQ(window->dataList()->count(), 2);
    // The input stays at index 0 and the output is added behind it.
    EXPECT_EQ(window->dataModel().getAll().getImages()[1]->modality(), Data::Modality::Label);
    EXPECT_EQ(window->algorithmHistory().steps().size(), 1u);
    // Nothing selected: refused.
    window->selectData({});
    EXPECT_FALSE(window->runAlgorithm("Base.Threshold"));
    EXPECT_EQ(window->dataModel().size(), 2);
}

TEST_F(MainWindowBaseTest, PanelsOpenInTheDockFollowTheSelectionAndCloseBeforeTheirDataGoes)
{
    window->dataModel().add(volume("ct"));
    Data *image = window->dataModel().getAll().get(0);
    window->selectData({image});
    // The display shows the selected volume in the slice views.
    EXPECT_FALSE(window->displayWidget()->adapter().viewSlice(0).visibleData().empty());

    ASSERT_TRUE(window->runAlgorithm("Test.Panel"));
    ASSERT_EQ(window->algorithms().size(), 1u);
    auto *panel = dynamic_cast<Panel *>(window->controllerOf(window->algorithms()[0]));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->applicationController(), window.get());
    EXPECT_NE(panel->getDecorator(), nullptr);
    const int seen = g_log.selectionsSeen;
    // selectData blocks the list's signals and calls onSelectionChanged once itself, so the count
    // rises by exactly one.
    window->selectData({});
    EXPECT_EQ(g_log.selectionsSeen, seen + 1);

    // The generic fields edit the parameters.
    auto *text = panel->findChild<QLineEdit *>("Text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "abc");
    text->setText("xyz");
    // setText() does not emit editingFinished, so the test sends it as a finished edit would.
    Q_EMIT text->editingFinished();
    auto *algorithm = static_cast<PanelAlgorithm *>(window->algorithms()[0]);
    EXPECT_EQ(algorithm->text.value(), "xyz");
    auto *number = panel->findChild<QLineEdit *>("Number");
    // Text that is no number leaves the parameter at 2, and the field goes back to showing that
    // value.
    number->setText("not a number");
    Q_EMIT number->editingFinished();
    EXPECT_EQ(algorithm->number.value(), 2);
    EXPECT_EQ(number->text(), "2");
    panel->findChild<QCheckBox *>("Flag")->setChecked(true);
    EXPECT_TRUE(algorithm->flag.value());

    // The selection is empty by now, but showSelection leaves the display alone in that case, so
    // the image is still in the views. The checks below therefore see onDataRemoved at work: it
    // closes the panel while the image exists, then takes the image out of the views and the list.
    window->dataModel().remove(image);
    EXPECT_TRUE(window->algorithms().empty());
    EXPECT_TRUE(g_log.imageAliveAtTeardown);
    EXPECT_EQ(window->dataList()->count(), 0);
    EXPECT_TRUE(window->displayWidget()->adapter().viewSlice(0).visibleData().empty());
}

}  // namespace
}  // namespace Quarvex
