/*
 * Checks how registered annotation tools become the ordered list that a panel offers. The helpers
 * build a table of tool rows, an engine query and the expected texts; the tests register rows or
 * plain factories, instantiate them and compare the resulting texts. Priority decides the order
 * first and registration order second, while the display mode, the available engines and factories
 * that return null decide what is left out. The registry outlives a single call, so each test
 * takes a RegistryGuard before it registers anything.
 */
#include "TestActions.h"
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Properties.h>
#include <Quarvex/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace Quarvex::Testing {

namespace {

using namespace AnnotationActionHelpers;

// The pointers are dereferenced unchecked, so the list must not contain null: a tool whose factory
// declined has to be dropped before it gets here.
std::vector<std::string> texts(const std::vector<std::unique_ptr<AnnotationAction>> &actions)
{
    std::vector<std::string> result;
    for (const auto &action : actions)
        result.push_back(action->text().toStdString());
    return result;
}

// An empty query stands for a missing engine factory. It is tested first because calling an empty
// std::function throws std::bad_function_call.
bool needsAnEngine(const EngineQuery &engines)
{
    return engines && (engines("onnx") || engines("torch"));
}

/// The built-in tools' rows as their libraries declare them, each making a recording tool of its
/// name: (text, priority, registration order, single-image mode).
std::vector<ToolRow> allTools()
{
    const struct
    {
        const char *text;
        int priority;
        int order;
        bool singleImage;
    } table[] = {{"Pointer", 5, 1, true},
                 {"Define Region of Interest", 10, 2, false},
                 {"Geometric Annotations", 20, 3, true},
                 {"Brush", 20, 4, true},
                 {"Erase", 21, 5, true},
                 {"Interactive Segmentation", 22, 6, true},
                 {"Slice Interpolation", 30, 7, true},
                 {"Refine", 35, 8, true},
                 {"Connected Components", 40, 9, true},
                 {"Label Propagation", 45, 10, true},
                 {"Draw Contour", 50, 11, true},
                 {"Thresholding", 55, 12, true},
                 {"Interactive Deformation", 60, 13, true},
                 {"Replace Values", 70, 14, true},
                 {"Measurements", 71, 15, true},
                 {"Import", 80, 16, true},
                 {"Related Data", 81, 17, false},
                 {"Run Algorithm", 85, 18, true},
                 {"Automatic CT Segmentation", 81, 19, true},
                 {"Undo/Redo", 90, 20, true}};
    std::vector<ToolRow> rows;
    // Announced in no particular order: the registration order is the rows' own.
    for (auto it = std::rbegin(table); it != std::rend(table); ++it) {
        ToolIdentity identity{it->text, "", "", "", it->priority, it->order, it->singleImage};
        if (std::string(it->text) == "Automatic CT Segmentation")
            identity.available = &needsAnEngine;
        // The lambda keeps its own copy of the text because it runs after this function has
        // returned and the local table is gone.
        const QString text = it->text;
        rows.push_back({identity, [text] { return std::make_unique<RecordingAction>(text); }});
    }
    return rows;
}

// The set is copied into the lambda, so the query stays valid after the argument is destroyed.
EngineQuery engines(std::set<std::string> names)
{
    return [names](const std::string &name) { return names.count(name) > 0; };
}

// Ascending priority, ties by registration order: Related Data (81, 17) comes before Automatic CT
// Segmentation (81, 19), and Run Algorithm (85, 18) follows both although its registration number
// is lower than 19.
const std::vector<std::string> kAllInOrder{"Pointer",
                                           "Define Region of Interest",
                                           "Geometric Annotations",
                                           "Brush",
                                           "Erase",
                                           "Interactive Segmentation",
                                           "Slice Interpolation",
                                           "Refine",
                                           "Connected Components",
                                           "Label Propagation",
                                           "Draw Contour",
                                           "Thresholding",
                                           "Interactive Deformation",
                                           "Replace Values",
                                           "Measurements",
                                           "Import",
                                           "Related Data",
                                           "Automatic CT Segmentation",
                                           "Run Algorithm",
                                           "Undo/Redo"};

// Works on its own copy, so the shared constant stays whole. The remaining texts keep their order,
// and a name that is not in the list is ignored.
std::vector<std::string> without(std::vector<std::string> list, std::set<std::string> drop)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string &s) { return drop.count(s) > 0; }),
               list.end());
    return list;
}

TEST(ActionRegistry, BuiltinOrderModesEnginesAndDuplicates)
{
    struct Case
    {
        const char *what;
        bool singleImage;
        EngineQuery engines;
        int registrations;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"no engine factory", false, {}, 1, without(kAllInOrder, {"Automatic CT Segmentation"})},
        {"engine factory with neither onnx nor torch", false, engines({"builtin"}), 1,
         without(kAllInOrder, {"Automatic CT Segmentation"})},
        {"onnx engine", false, engines({"onnx"}), 1, kAllInOrder},
        {"torch engine only", false, engines({"torch"}), 1, kAllInOrder},
        {"single-image mode", true, engines({"onnx"}), 1,
         without(kAllInOrder, {"Define Region of Interest", "Related Data"})},
        {"registered twice", false, engines({"onnx"}), 2, kAllInOrder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one pass of the loop. The list and the warning count below hold only if a case
        // starts without the registrations of the case before it.
        RegistryGuard guard;
        for (int i = 0; i < c.registrations; ++i)
            registerBuiltinActions(allTools(), c.engines);
        // Created after the registration, so the warnings counted below come from instantiating
        // the tools.
        LogCapture log;
        EXPECT_EQ(texts(instantiateActions(c.singleImage)), c.expected);
        int warnings = 0;
        for (const Log::Entry &entry : log.entries())
            if (entry.level == Log::Warning
                && entry.text.rfind("Skipping double instantiation of Action ", 0) == 0)
                ++warnings;
        // Each surplus registration of an offered tool gives one warning: 20 * (2 - 1) = 20 for
        // the doubled case, and 0 for the cases registered once.
        EXPECT_EQ(warnings, int(c.expected.size()) * (c.registrations - 1));
        if (c.registrations == 2) {
            EXPECT_TRUE(
                log.contains(Log::Warning, "", "Skipping double instantiation of Action Pointer"));
        }
    }
}

TEST(ActionRegistry, OnlyAnnouncedToolsAreOfferedAndALaterAnnouncementReplaces)
{
    RegistryGuard guard;
    std::vector<ToolRow> tools = allTools();
    tools.erase(std::remove_if(tools.begin(), tools.end(),
                               [](const ToolRow &row) {
                                   return std::string(row.identity.text) == "Brush"
                                          || std::string(row.identity.text) == "Undo/Redo";
                               }),
                tools.end());
    // The empty query also removes Automatic CT Segmentation, whose row is still in the list, so
    // 17 of the 20 tools remain.
    registerBuiltinActions(tools, {});
    EXPECT_EQ(texts(instantiateActions(false)),
              without(kAllInOrder, {"Brush", "Undo/Redo", "Automatic CT Segmentation"}));

    // A tool announces its row from its library; the same text again replaces it.
    const std::size_t before = providedTools().size();
    const ToolIdentity row{"A test tool", "", "", "", 3, 99, false};
    provideTool(row, [] { return std::make_unique<RecordingAction>("first"); });
    provideTool(row, [] { return std::make_unique<RecordingAction>("second"); });
    const std::vector<ToolRow> provided = providedTools();
    // Two announcements add one row, measured against the count before because other tools may
    // already be announced. The check has to stop the test on failure, since back() on an empty
    // list is undefined.
    ASSERT_EQ(provided.size(), before + 1);
    EXPECT_EQ(provided.back().construct()->text(), "second");
}

TEST(ActionRegistry, EmptyRegistryWarnsAndEmptyFactoryThrows)
{
    RegistryGuard guard;
    LogCapture log;
    EXPECT_TRUE(instantiateActions(false).empty());
    EXPECT_TRUE(log.contains(Log::Warning, "", "No actions have been registered"));

    registerAction([](bool) { return std::make_unique<RecordingAction>("A"); }, 1);
    // An empty factory is not skipped like one that returns null: calling it throws, and the
    // exception ends the whole instantiation although the first tool is fine.
    registerAction(Factory(), 2);
    EXPECT_THROW(instantiateActions(false), std::bad_function_call);
}

TEST(ActionRegistry, EqualPrioritiesKeepRegistrationOrderAndDeclinedToolsAreSkipped)
{
    RegistryGuard guard;
    registerAction([](bool) { return std::make_unique<RecordingAction>("late"); }, 9);
    registerAction([](bool) { return std::make_unique<RecordingAction>("second"); }, 3);
    // Declines by returning null. It sits between two tools of the same priority to show that
    // skipping it leaves their order alone.
    registerAction([](bool) { return std::unique_ptr<AnnotationAction>(); }, 3);
    registerAction([](bool) { return std::make_unique<RecordingAction>("third"); }, 3);
    registerAction([](bool) { return std::make_unique<RecordingAction>("first"); }, -1);
    EXPECT_EQ(texts(instantiateActions(false)),
              (std::vector<std::string>{"first", "second", "third", "late"}));
}

}  // namespace
}  // namespace Quarvex::Testing
