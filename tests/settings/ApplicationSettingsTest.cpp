/*
 * Checks how application settings travel between the value struct, the persistent store and the
 * running process. Values are read with fromSettings, edited, applied through the fixture and read
 * back from a new VindraSettings object. The fixture counts change announcements and plants a file
 * in the cache directory, so a test can tell apart what was stored, what was announced and whether
 * the cache was emptied. Animation settings are applied by a separate function and tested
 * directly.
 */
#include "common/VindraSettings.h"
#include "settings/ApplicationSettingsValues.h"

#include <Quarvex/Core/Animations.h>
#include <Quarvex/Core/Filesystem.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Settings.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

class ApplicationSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(m_cache);
        m_connection = VindraSettings::settingsChanged.connect([this] { ++m_announced; });
    }
    // The connected lambda holds this, so it has to be disconnected before the fixture is
    // destroyed.
    void TearDown() override { m_connection->disconnect(); }

    // Puts a file into the cache before applying, so cacheEmpty() afterwards shows what this very
    // call did. Returns whether the apply reported a change.
    bool apply(const ApplicationSettingsValues &values)
    {
        QFile file(m_cache + "/entry.qvf");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        return applyApplicationSettings(values, Filesystem::Directory(m_cache.toStdString()));
    }
    bool cacheEmpty() const { return QDir(m_cache).isEmpty(); }

    Testing::TemporaryDirectory m_dir;
    // Initialised from m_dir, so it must stay declared after it.
    QString m_cache = QString::fromStdString(m_dir.file("cache"));
    int m_announced = 0;
    std::shared_ptr<SignalConnection> m_connection;
};

TEST_F(ApplicationSettingsTest, EveryValueRoundTripsThroughTheStore)
{
    ApplicationSettingsValues values = ApplicationSettingsValues::fromSettings(VindraSettings());
    values.enableExperiments = true;
    values.link2DAnd3DOpacity = false;
    values.thumbnailCacheSize = 64;
    values.dicomCacheSize = 2000;
    values.undoCacheSize = 33;
    values.logLevel = 1;
    values.redoWithCtrlY = false;
    values.pageStep = 7;
    values.live3DLabelUpdate = true;
    values.recordUndoPaintBrush = false;
    values.alignViewsToVoxelGrid = 2;
    values.volumeRendererInteractionLod = 0;
    values.volumeRendererInteractionLodSizeThreshold = 512;
    values.showPatientInformation = true;
    values.animationsMode = 5;
    values.quarvexHalvardPath = "/opt/host/bin/host";
    values.displayWidgetViewBorderSize = 3;
    values.displayWidgetBackground = QColor(10, 20, 30);
    values.maskRenderingColor = QColor(200, 100, 0);
    values.showLabelMapContours = false;
    values.modelsLocalDir = "/data/models";
    values.localCacheEnabled = true;
    values.localCacheMaxSizeMB = 1200;

    EXPECT_TRUE(apply(values));
    EXPECT_EQ(m_announced, 1);
    EXPECT_EQ(ApplicationSettingsValues::fromSettings(VindraSettings()), values);
    EXPECT_EQ(Log::globalLevel(), 1);
    // The planted file survives here, where the local cache is enabled.
    EXPECT_FALSE(cacheEmpty());
    // The colour is stored as fractions of 255 plus an opaque alpha: red 10 becomes 10 / 255,
    // about 0.039.
    const Eigen::Vector4d stored = VindraSettings().displayWidgetBackground;
    EXPECT_EQ(stored, Eigen::Vector4d(10 / 255.0, 20 / 255.0, 30 / 255.0, 1.0));
}

TEST_F(ApplicationSettingsTest, DefaultGreyCountsOnceThenNothingChanges)
{
    // Values just read from the store can still count as a change once. A colour passes through 8
    // bits per channel, so a stored fraction that is no multiple of 1/255 comes back altered: 38
    // is written as 38 / 255, about 0.149. The second round is then stable.
    const ApplicationSettingsValues shown
        = ApplicationSettingsValues::fromSettings(VindraSettings());
    EXPECT_EQ(shown.displayWidgetBackground, QColor(38, 38, 38));
    EXPECT_TRUE(apply(shown));
    EXPECT_EQ(m_announced, 1);
    EXPECT_TRUE(cacheEmpty());

    // Moves the live level away from the stored one, so the 3 expected below can come only from
    // the apply call.
    Log::setGlobalLevel(0);
    EXPECT_FALSE(apply(ApplicationSettingsValues::fromSettings(VindraSettings())));
    EXPECT_EQ(m_announced, 1);
    // The log level and the emptied cache do not wait for a change.
    EXPECT_EQ(Log::globalLevel(), 3);
    EXPECT_TRUE(cacheEmpty());
}

TEST_F(ApplicationSettingsTest, AnimationModesSetSpeedAndSwitch)
{
    // A marker value: finding 0.25 again after mode 0 shows that switching animations off leaves
    // the duration factor alone. The stored speed of 1 serves the same purpose.
    Animations::setAnimationDurationFactor(0.25);
    {
        Settings platform;
        platform.animationSpeed.setValue(1);
    }
    VindraSettings settings;
    settings.animationsMode.setValue(0);
    applyAnimationSettings(settings);
    EXPECT_FALSE(Animations::animationsEnabled());
    EXPECT_EQ(Animations::animationDurationFactor(), 0.25);
    EXPECT_EQ(int(Settings().animationSpeed), 1);
    EXPECT_FALSE(bool(Settings().animationsEnabled));

    // Mode 4 switches animations on and is stored as speed 3; the live factor must then match the
    // scale for that speed.
    settings.animationsMode.setValue(4);
    applyAnimationSettings(settings);
    EXPECT_TRUE(Animations::animationsEnabled());
    EXPECT_EQ(int(Settings().animationSpeed), 3);
    EXPECT_EQ(Animations::animationDurationFactor(), Settings::animationDurationScale(3));
}

}  // namespace
}  // namespace Quarvex
