/*
 * Tests how component lists copy, find, signal and store their components, and how the factory
 * rebuilds them by id. The helper types supply an ordinary component, a subclass with the same id
 * and one that refuses to be cloned. The factory is shared by the whole process, so tests that
 * need an id register it through a scoped object.
 */
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Properties.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/DataComponent.h>
#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/DataComponentList.h>
#include <Quarvex/Data/RawDataComponent.h>

#include <gtest/gtest.h>

#include <string>

using namespace Quarvex;

namespace {

// Passing this ties each parameter to its component, which is how configuration() comes to write
// it. Equality looks at count alone, so differing labels do not matter.
struct CounterComponent : DataComponent<CounterComponent>
{
    std::string id() const override { return "Test.Counter"; }
    bool operator==(const CounterComponent &o) const { return count.value() == o.count.value(); }

    Parameter<int> count{"count", 0, this};
    Parameter<std::string> label{"label", "none", this};
};

// Same id family, different exact type: lookups by type must not confuse the two.
struct DerivedCounterComponent : CounterComponent
{
};

// Neither copied nor stored, like the application's temporary components.
struct ScratchComponent : DataComponentBase
{
    std::string id() const override { return "Test.Scratch"; }
    // A null clone is the case a list copy has to handle by leaving the component out.
    std::unique_ptr<DataComponentBase> clone() const override { return nullptr; }
    bool assign(const DataComponentBase &) override { return false; }
    bool equals(const DataComponentBase &) const override { return true; }
};

// Registers the counter for as long as the object lives. The destructor also runs when a failed
// ASSERT leaves the test early, so the id does not leak into other tests.
class RegisteredCounter
{
public:
    RegisteredCounter()
    {
        DataComponentFactory::get().registerComponent(
            "Test.Counter", [] { return std::make_unique<CounterComponent>(); });
    }
    ~RegisteredCounter() { DataComponentFactory::get().unregisterComponent("Test.Counter"); }
};

}  // namespace

TEST(DataComponentList, CopyClonesComponentsAndDropsTemporaryOnes)
{
    DataComponentList list;
    // Added before the counter, so a size of 1 in the copy shows that no empty entry is left in
    // its place.
    list.add(std::make_unique<ScratchComponent>());
    list.getOrCreate<CounterComponent>()->count = 7;

    DataComponentList copy(list);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.get<ScratchComponent>(), nullptr);
    CounterComponent *copied = copy.get<CounterComponent>();
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, list.get<CounterComponent>());
    EXPECT_EQ(copied->count.value(), 7);

    // The copy is deep, and its parameters still serialise after the copy.
    copied->count = 9;
    EXPECT_EQ(list.get<CounterComponent>()->count.value(), 7);
    // Writing 9 proves that the copied parameters belong to the copy; 7 would point to the
    // original and -1 to a missing entry.
    Properties written;
    copied->configuration(&written);
    EXPECT_EQ(written.param<int>("count", -1), 9);

    DataComponentList assigned;
    // The target starts with a counter of its own, so size 1 and value 7 show that assignment
    // replaces and does not append.
    assigned.add(std::make_unique<CounterComponent>());
    assigned = list;
    EXPECT_EQ(assigned.size(), 1u);
    EXPECT_EQ(assigned.get<CounterComponent>()->count.value(), 7);
}

TEST(DataComponentList, LookupIsByExactTypeAndChangesAreSignalled)
{
    DataComponentList list;
    int changes = 0;
    list.signalChanged.connect([&changes] { ++changes; });

    auto *derived = list.add(std::make_unique<DerivedCounterComponent>());
    // A lookup that accepted subclasses would return the derived component here.
    EXPECT_EQ(list.get<CounterComponent>(), nullptr);
    EXPECT_EQ(list.get<DerivedCounterComponent>(), derived);

    auto *base = list.getOrCreate<CounterComponent>();
    EXPECT_EQ(list.getOrCreate<CounterComponent>(), base);
    EXPECT_EQ(list.all(), (std::vector<DataComponentBase *>{derived, base}));
    EXPECT_EQ(list.getById("Test.Counter"), derived);  // first with that id
    // One change for add() and one for the getOrCreate() call that created; the second call only
    // found the existing component.
    EXPECT_EQ(changes, 2);

    EXPECT_TRUE(list.erase<CounterComponent>());
    EXPECT_FALSE(list.erase<CounterComponent>());
    EXPECT_EQ(list.all(), (std::vector<DataComponentBase *>{derived}));
    EXPECT_FALSE(list.remove(base));
    EXPECT_TRUE(list.remove(derived));
    EXPECT_TRUE(list.empty());
    // The two successful removals raise the count from 2 to 4, while the failed ones add nothing.
    EXPECT_EQ(changes, 4);
    // A null component is refused without a signal.
    EXPECT_EQ(list.add(std::unique_ptr<CounterComponent>()), nullptr);
    EXPECT_EQ(changes, 4);
}

TEST(DataComponent, AssignAndEqualsRequireTheExactType)
{
    CounterComponent a;
    CounterComponent b;
    DerivedCounterComponent derived;
    b.count = 3;
    EXPECT_FALSE(a.equals(b));
    // Sharing the id and deriving from the type is not enough; the types must match exactly.
    EXPECT_FALSE(a.assign(derived));
    EXPECT_TRUE(a.assign(b));
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(derived));
    EXPECT_EQ(a.count.value(), 3);
}

TEST(DataComponentFactory, UnknownIdRoundTripsUnchangedThroughXml)
{
    // Must live before the list is configured: the counter then comes back as its own type, while
    // the other id has no maker and ends up as a RawDataComponent.
    RegisteredCounter registered;

    Properties stored;
    Properties *unknown = stored.addSubProperties("Vendor.Unknown");
    unknown->setParam("threshold", 0.25);
    // A space inside one entry and an empty second entry are easily lost when a list is turned
    // into text.
    unknown->setParam("names", std::vector<std::string>{"a b", ""});
    // Two blocks of the same name check that repeated entries survive, in order.
    unknown->addSubProperties("entry")->setParam("v", 1);
    unknown->addSubProperties("entry")->setParam("v", 2);
    Properties *counter = stored.addSubProperties("Test.Counter");
    counter->setParam("count", 5);
    counter->setParam("label", std::string("five"));

    const std::string xml = PropertiesIO::saveToString(stored, PropertiesIO::XML);
    auto reread = PropertiesIO::loadFromString(xml, PropertiesIO::XML);
    ASSERT_TRUE(reread);

    DataComponentList list;
    list.configure(*reread);
    ASSERT_EQ(list.size(), 2u);
    // The list follows the order of the blocks, so the unknown component comes first.
    auto *raw = dynamic_cast<RawDataComponent *>(list.all()[0]);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->id(), "Vendor.Unknown");
    ASSERT_NE(list.get<CounterComponent>(), nullptr);
    EXPECT_EQ(list.get<CounterComponent>()->count.value(), 5);

    // A copy of the list keeps the unknown component, and writing it gives back what was read.
    DataComponentList copy(list);
    Properties written;
    copy.configuration(written);
    // Compared with what was read and not with what was built, so the check is about the list's
    // round trip and not about how XML represents the values.
    EXPECT_EQ(written, *reread);
}

TEST(DataComponentFactory, CreatesOnlyRegisteredIds)
{
    // Holds only if no other test has left the id registered.
    EXPECT_EQ(DataComponentFactory::get().create("Test.Counter"), nullptr);
    {
        // The inner scope ends the registration, which the last check then confirms.
        RegisteredCounter registered;
        auto created = DataComponentFactory::get().create("Test.Counter");
        ASSERT_NE(created, nullptr);
        // The factory returns a base pointer, so the cast is what shows the type.
        EXPECT_NE(dynamic_cast<CounterComponent *>(created.get()), nullptr);
    }
    EXPECT_FALSE(DataComponentFactory::get().isRegistered("Test.Counter"));
}

TEST(DataComponentList, TemporaryComponentsAreNotStored)
{
    DataComponentList list;
    list.add(std::make_unique<ScratchComponent>());
    list.add(std::make_unique<CounterComponent>());
    Properties written;
    list.configuration(written);
    // The refused component must not even leave an empty block behind.
    ASSERT_EQ(written.subProperties().size(), 1u);
    EXPECT_EQ(written.subProperties()[0].first, "Test.Counter");
}
