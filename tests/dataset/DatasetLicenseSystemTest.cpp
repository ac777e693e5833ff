/*
 * Checks how a licence list is replaced, queried, extended and stored. The fixture defines three
 * licences first and connects to the two signals afterwards, so its event log holds just what the
 * test itself causes. Tests hand a new list to defineNewLicenses and compare the log, the returned
 * flag and the list left in the system. The last two tests go through Properties: one round trip
 * by way of an XML file, and one block with repeated IDs that must be refused.
 */
#include "dataset/DatasetLicenseSystem.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Testing/TestEnvironment.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Quarvex;

namespace {

using License = DatasetLicenseSystem::DatasetLicense;

// The name also goes into authors and website, so licences with different names differ in several
// fields. The licence text contains a line break, which the XML round trip has to keep.
License makeLicense(const char *id, const std::string &name)
{
    DatasetLicenseComponent::DatasetInfo info;
    info.name = name;
    info.authors = "Lab of " + name;
    info.website = "https://example.org/" + name;
    info.license = "Use freely.\nCite us.";
    info.attributionRequired = true;
    return License(QString::fromLatin1(id), info);
}

// A system holding licences A, B, C, with every signal recorded as text.
class DatasetLicenseSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(system.defineNewLicenses({a, b, c}));
        system.signalLicenseRemoved.connect([this](const License &removed) {
            // Receivers still see the old list.
            events.push_back("removed " + removed.id.toStdString()
                             + (system.doesLicenseIdExist(removed.id) ? " (listed)" : ""));
        });
        system.signalLicensesChanged.connect([this] { events.push_back("changed"); });
    }

    DatasetLicenseSystem system;
    License a = makeLicense("A", "alpha");
    License b = makeLicense("B", "beta");
    License c = makeLicense("C", "gamma");
    std::vector<std::string> events;
};

}  // namespace

TEST_F(DatasetLicenseSystemTest, DefiningTheSameListChangesNothing)
{
    EXPECT_TRUE(system.defineNewLicenses({a, b, c}));
    EXPECT_TRUE(events.empty());
}

TEST_F(DatasetLicenseSystemTest, DroppedLicenceIsAnnouncedBeforeTheChange)
{
    EXPECT_TRUE(system.defineNewLicenses({a, c}));
    EXPECT_EQ(events, (std::vector<std::string>{"removed B (listed)", "changed"}));
    EXPECT_EQ(system.getLicenseById("B"), nullptr);
    ASSERT_NE(system.getLicenseById("C"), nullptr);
    EXPECT_EQ(*system.getLicenseById("C"), c);
}

TEST_F(DatasetLicenseSystemTest, ReorderOrEditKeepsIdsWithoutRemoval)
{
    License editedB = b;
    editedB.info.name = "beta 2";
    // The order changes from A, B, C to C, A, B and B's name is edited, yet the three IDs stay, so
    // one changed signal covers both edits and no removal is announced.
    EXPECT_TRUE(system.defineNewLicenses({c, a, editedB}));
    EXPECT_EQ(events, std::vector<std::string>{"changed"});
    EXPECT_EQ(system.definedLicenses().front(), c);
    EXPECT_EQ(system.getLicenseById("B")->info.name.value(), "beta 2");
}

TEST_F(DatasetLicenseSystemTest, InvalidIdsAreRefusedAndTheOldListStays)
{
    // Both lists start with a valid licence, so a system that took entries over one by one before
    // checking them would show up as a changed list.
    const std::vector<std::vector<License>> invalid = {
        {a, makeLicense("A", "other")},
        {a, makeLicense("", "unnamed")},
    };
    for (const auto &list : invalid) {
        EXPECT_FALSE(system.defineNewLicenses(list));
        EXPECT_EQ(system.definedLicenses(), (std::vector<License>{a, b, c}));
    }
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(system.getLicenseById(""), nullptr);
}

TEST_F(DatasetLicenseSystemTest, RemovalCountLooksAtIdsOnly)
{
    EXPECT_EQ(system.howManyLicensesWouldBeRemovedWithNewLicenses({}), 3u);
    License renamedA = makeLicense("A", "renamed");
    // Of A, B and C, only B's ID is missing from this list; A counts as kept although its name
    // differs, hence 1.
    EXPECT_EQ(system.howManyLicensesWouldBeRemovedWithNewLicenses({renamedA, c}), 1u);
}

TEST_F(DatasetLicenseSystemTest, AddNewLicenseAppendsWithFreshId)
{
    DatasetLicenseComponent::DatasetInfo info;
    info.name = "delta";
    system.addNewLicense(info);
    ASSERT_EQ(system.definedLicenses().size(), 4u);
    const License &added = system.definedLicenses().back();
    // addNewLicense takes no ID and makes one itself. The test cannot know its text, so it checks
    // the length and, below, that the ID can be looked up.
    EXPECT_EQ(added.id.size(), 12);
    EXPECT_EQ(added.info, info);
    EXPECT_TRUE(system.doesLicenseIdExist(added.id));
    EXPECT_EQ(events, std::vector<std::string>{"changed"});
}

TEST_F(DatasetLicenseSystemTest, RoundTripsThroughXmlFile)
{
    Testing::TemporaryDirectory dir;
    Properties project("project");
    system.configuration(project.addSubProperties("datasetLicenses"));
    ASSERT_TRUE(PropertiesIO::saveToXML(project, dir.file("project.xml")));
    const auto loaded = PropertiesIO::loadFromXML(dir.file("project.xml"));
    ASSERT_TRUE(loaded && loaded->subProperties("datasetLicenses"));

    DatasetLicenseSystem reread;
    reread.configure(loaded->subProperties("datasetLicenses"));
    EXPECT_EQ(reread.definedLicenses(), (std::vector<License>{a, b, c}));
    EXPECT_EQ(reread.getLicenseById("B")->info.license.value(), "Use freely.\nCite us.");
}

TEST(DatasetLicenseSystem, ReadingRepeatedIdsThrows)
{
    Properties block;
    // Nothing but the name of the sub-block carries an ID here, so using X1 twice gives two
    // licences the same ID.
    block.addSubProperties("X1")->setParam("name", std::string("one"));
    block.addSubProperties("X1")->setParam("name", std::string("two"));
    DatasetLicenseSystem system;
    try {
        system.configure(&block);
        // Reached when configure returns normally. This failure does not end the test, so the
        // check after the catch block still runs.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Invalid licenses IDs");
    }
    EXPECT_FALSE(system.hasLicenses());
}
