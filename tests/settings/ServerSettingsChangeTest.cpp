// The user's edits of a server project's settings put onto what the server holds when they are
// sent: entry by entry, so that another user's change of other entries is kept and a change of
// the same entry is named instead of overwritten.
#include "settings/ServerSettingsChange.h"

#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quarvex::Testing {
namespace {

using ServerSettingsChange::Configuration;
using Label = Project::PixelwiseLabelType;
using LabelLayer = ServerSettingsChange::Layer<Label>;

// Id 0 is used for a label the server has not numbered yet, such as "Liver" in the first case. Red
// is a parameter so that a case can recolour a label and leave the rest of it equal.
Label label(int id, const char *name, int value, double red = 0.2)
{
    Label made;
    made.id = id;
    made.name = QString::fromUtf8(name);
    made.value = uint8_t(value);
    made.color = Eigen::Vector4d(red, 0.6, 0.9, 1.0);
    return made;
}

TagType tag(const char *id, const char *name, const char *color = "#00ff00")
{
    TagType made;
    made.id = QString::fromUtf8(id);
    made.name = QString::fromUtf8(name);
    made.color = QColor(QString::fromUtf8(color));
    return made;
}

// The name is the same on all three sides of a merge, so it cannot be what causes a conflict here.
Configuration configuration(std::vector<LabelLayer> layers, std::vector<TagType> tags = {})
{
    Configuration made;
    made.name = QStringLiteral("Server");
    made.pixelwise = std::move(layers);
    made.tags = std::move(tags);
    return made;
}

/// "Organs: Lung=1 Heart=2; Bones: Rib=1 | tags: Quality"
std::string shown(const Configuration &merged)
{
    // Holds names, values and order; colours and ids are left out.
    std::string text;
    for (const LabelLayer &layer : merged.pixelwise) {
        text += (text.empty() ? "" : "; ") + layer.name.toStdString() + ":";
        for (const Label &entry : layer.types)
            text += " " + entry.name.toStdString() + "=" + std::to_string(entry.value);
    }
    // Written even when there are no tags, which is why expected texts end in "| tags:".
    text += " | tags:";
    for (const TagType &entry : merged.tags)
        text += " " + entry.name.toStdString();
    return text;
}

// Before: the layer "Organs" (id 5) with Lung = 1 (id 11), as the dialog started from it.
const LabelLayer kOrgans{QStringLiteral("5"), QStringLiteral("Organs"), {label(11, "Lung", 1)}};

// Three states of one project: before is what the dialog started from, mine is that state with the
// user's edits, current is what the server holds now. Ids tie the entries together across the
// three, so a layer renamed on one side still counts as the same layer.
struct Case
{
    const char *name;
    Configuration before;
    Configuration mine;
    Configuration current;
    std::string merged;  ///< checked when there is no conflict
    // The complete messages in their order; an empty list means that the merge must succeed.
    std::vector<QString> conflicts;
};

TEST(ServerSettingsChangeTest, MergesTheUsersEditsOntoTheServersSettings)
{
    const LabelLayer bones{QStringLiteral("6"), QStringLiteral("Bones"), {label(13, "Rib", 1)}};
    const LabelLayer vessels{
        QStringLiteral("7"), QStringLiteral("Vessels"), {label(14, "Aorta", 1)}};
    // In the first case Liver and Heart both want the value 2. Heart already has it on the server,
    // so Liver moves to 3. In the third case the server put Vessels after Organs; the user's order
    // is Bones, Organs, so Vessels follows Organs to the end. Conflict messages use the name from
    // before: the layer now called "Body" on the server is reported as "Organs".
    const Case cases[] = {
        {"the user's new label moves off the value the server's new label took",
         configuration({kOrgans}),
         configuration({{QStringLiteral("5"),
                         QStringLiteral("Organs"),
                         {label(11, "Lung", 1), label(0, "Liver", 2)}}}),
         configuration({{QStringLiteral("5"),
                         QStringLiteral("Organs"),
                         {label(11, "Lung", 1), label(12, "Heart", 2)}}}),
         "Organs: Lung=1 Liver=3 Heart=2 | tags:",
         {}},
        {"the same change on both sides is no conflict",
         configuration({kOrgans}),
         configuration({{QStringLiteral("5"), QStringLiteral("Organs"), {label(11, "Lungs", 1)}}}),
         configuration({{QStringLiteral("5"), QStringLiteral("Organs"), {label(11, "Lungs", 1)}}}),
         "Organs: Lungs=1 | tags:",
         {}},
        {"the user's order stands and the server's new layer follows its neighbour there",
         configuration({kOrgans, bones}),
         configuration({bones, kOrgans}),
         configuration({kOrgans, vessels, bones}),
         "Bones: Rib=1; Organs: Lung=1; Vessels: Aorta=1 | tags:",
         {}},
        {"a label the user recoloured was removed on the server",
         configuration({kOrgans}),
         configuration(
             {{QStringLiteral("5"), QStringLiteral("Organs"), {label(11, "Lung", 1, 0.9)}}}),
         configuration({{QStringLiteral("5"), QStringLiteral("Organs"), {}}}),
         {},
         {QStringLiteral("The label \"Lung\" of the layer \"Organs\" was removed on the server.")}},
        {"a layer the user removed was renamed on the server",
         configuration({kOrgans}),
         configuration({}),
         configuration({{QStringLiteral("5"), QStringLiteral("Body"), {label(11, "Lung", 1)}}}),
         {},
         {QStringLiteral("The label-map layer \"Organs\" was changed on the server.")}},
        {"a tag both sides recoloured differently",
         configuration({kOrgans}, {tag("3", "Quality")}),
         configuration({kOrgans}, {tag("3", "Quality", "#ff0000")}),
         configuration({kOrgans}, {tag("3", "Quality", "#0000ff"), tag("4", "Phase")}),
         {},
         {QStringLiteral("The tag \"Quality\" was changed on the server.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ServerSettingsChange::Merge merge
            = ServerSettingsChange::merge(c.before, c.mine, c.current);
        EXPECT_EQ(merge.conflicts, c.conflicts);
        // Cases with conflicts leave their merged text empty, so there is nothing to compare it
        // with.
        if (c.conflicts.empty()) {
            EXPECT_EQ(shown(merge.merged), c.merged);
        }
    }
}

}  // namespace
}  // namespace Quarvex::Testing
