/*
 * Checks that a Configurable object knows its own Parameter members and moves their values to and
 * from Properties. The Record type registers four parameters by passing this to each, and the
 * tests then copy, assign, configure and reset it. The main risk covered is a copied object whose
 * registry still points into the object it came from.
 */
#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Properties.h>

#include <gtest/gtest.h>

namespace Quarvex {
namespace {

// Parameters after a non-Configurable base and a plain member, so their offsets are not trivial.
struct Padding
{
    virtual ~Padding() = default;
    double pad[3] = {};
};

// Relies on the implicit copy constructor and assignment, so the base class and the parameters
// have to keep the registry right without help from Record.
class Record : public Padding, public Configurable
{
public:
    Parameter<int> count{"count", 3, this, "Count"};
    std::string plain = "x";
    Parameter<std::string> path{"path", "", this, "Path", 10};
    Parameter<Eigen::Vector4d> color{"color", Eigen::Vector4d(0.15, 0.15, 0.15, 1), this};
    Parameter<std::vector<int>> values{"values", {1, 2}, this};

    // Set in the constructor body; the second test expects the attribute to reach the Properties
    // written by configuration().
    Record() { path.setAttribute("type", "OpenDirectory"); }
};

TEST(Configurable, CopiesKeepARegistryOfTheirOwnParameters)
{
    // Held by pointer so that the test can destroy the original while the copy lives on.
    auto original = std::make_unique<Record>();
    original->count = 7;
    int originalChanges = 0;
    original->count.signalValueChanged.connect([&] { ++originalChanges; });

    Record copy = *original;
    // Four and not five, since the plain string is not a parameter.
    ASSERT_EQ(copy.parameters().size(), 4u);
    EXPECT_EQ(copy.parameters()[0], &copy.count);
    EXPECT_EQ(copy.parameters()[3], &copy.values);
    EXPECT_EQ(copy.parameter("path"), &copy.path);
    EXPECT_EQ(copy.count.value(), 7);
    EXPECT_EQ(copy.count.signalValueChanged.connectionCount(), 0u) << "a copy gets a fresh signal";

    Properties p;
    p.setParam("count", 11);
    // Configuring through the copy's registry must change the copy's member; a stale pointer would
    // set the original to 11 and fire its signal.
    copy.configure(&p);
    EXPECT_EQ(copy.count.value(), 11);
    EXPECT_EQ(original->count.value(), 7);
    EXPECT_EQ(originalChanges, 0);

    // The copy works on its own after the original is gone.
    original.reset();
    Properties out;
    copy.configuration(&out);
    EXPECT_EQ(out.param("count", 0), 11);
    Record assigned;
    assigned = copy;
    EXPECT_EQ(assigned.count.value(), 11);
    // Assignment takes over values, but the registry must go on pointing at the target's own
    // members.
    EXPECT_EQ(assigned.parameters()[0], &assigned.count);
}

TEST(Configurable, ConfigureReadsPresentKeysAndDefaultsRestore)
{
    Record r;
    int changes = 0;
    r.count.signalValueChanged.connect([&] { ++changes; });
    r.count = 3;  // equal to the current value: no signal
    EXPECT_EQ(changes, 0);

    Properties p;
    p.setParam("count", std::string("5"));  // written as text, read as int
    // A value that cannot be converted and a key without a parameter must both pass without
    // disturbing the others.
    p.setParam("color", std::string("not a vector"));
    p.setParam("unknown", 1);
    r.configure(&p);
    // A null source is accepted and changes nothing.
    r.configure(nullptr);
    EXPECT_EQ(r.count.value(), 5);
    // The one signal comes from the step from 3 to 5.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(r.color.value(), Eigen::Vector4d(0.15, 0.15, 0.15, 1)) << "unconvertible is ignored";
    EXPECT_EQ(r.values.value(), (std::vector<int>{1, 2})) << "missing keys keep their value";

    Properties out;
    r.configuration(&out);
    std::vector<std::string> keys;
    for (const auto &param : out.params())
        keys.emplace_back(param.name());
    // Keys come out in declaration order, not sorted: "path" stands before "color".
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "path", "color", "values"}));
    EXPECT_EQ(out.paramAttribute("path", "type"), "OpenDirectory");
    EXPECT_EQ(r.path.setting(), 10);
    EXPECT_EQ(r.count.label(), "Count");

    r.configureDefaults();
    EXPECT_EQ(r.count.value(), 3);
    // Going back from 5 to 3 is a real change, so the reset signals once more.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace Quarvex
