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

std::vector<std::string> texts(const std::vector<std::unique_ptr<AnnotationAction>> &actions)
{
    std::vector<std::string> result;
    for (const auto &action : actions)
        result.push_back(action->text().toStdString());
    return result;
}

/// A constructor for every built-in tool, each making a recording tool of the tool's name.
std::map<BuiltinAction, Constructor> allConstructors()
{
    std::map<BuiltinAction, Constructor> constructors;
    for (const BuiltinActionInfo &info : builtinActions()) {
        const QString text = info.text;
        constructors[info.action] = [text] { return std::make_unique<RecordingAction>(text); };
    }
    return constructors;
}

EngineQuery engines(std::set<std::string> names)
{
    return [names](const std::string &name) { return names.count(name) > 0; };
}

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
        RegistryGuard guard;
        for (int i = 0; i < c.registrations; ++i)
            registerBuiltinActions(allConstructors(), c.engines);
        LogCapture log;
        EXPECT_EQ(texts(instantiateActions(c.singleImage)), c.expected);
        int warnings = 0;
        for (const Log::Entry &entry : log.entries())
            if (entry.level == Log::Warning
                && entry.text.rfind("Skipping double instantiation of Action ", 0) == 0)
                ++warnings;
        EXPECT_EQ(warnings, int(c.expected.size()) * (c.registrations - 1));
        if (c.registrations == 2) {
            EXPECT_TRUE(
                log.contains(Log::Warning, "", "Skipping double instantiation of Action Pointer"));
        }
    }
}

TEST(ActionRegistry, ToolsWithoutAClassAreNotOffered)
{
    RegistryGuard guard;
    auto constructors = allConstructors();
    constructors.erase(BuiltinAction::Brush);
    constructors.erase(BuiltinAction::UndoRedo);
    registerBuiltinActions(constructors, {});
    EXPECT_EQ(texts(instantiateActions(false)),
              without(kAllInOrder, {"Brush", "Undo/Redo", "Automatic CT Segmentation"}));
}

TEST(ActionRegistry, EmptyRegistryWarnsAndEmptyFactoryThrows)
{
    RegistryGuard guard;
    LogCapture log;
    EXPECT_TRUE(instantiateActions(false).empty());
    EXPECT_TRUE(log.contains(Log::Warning, "", "No actions have been registered"));

    registerAction([](bool) { return std::make_unique<RecordingAction>("A"); }, 1);
    registerAction(Factory(), 2);
    EXPECT_THROW(instantiateActions(false), std::bad_function_call);
}

TEST(ActionRegistry, EqualPrioritiesKeepRegistrationOrderAndDeclinedToolsAreSkipped)
{
    RegistryGuard guard;
    registerAction([](bool) { return std::make_unique<RecordingAction>("late"); }, 9);
    registerAction([](bool) { return std::make_unique<RecordingAction>("second"); }, 3);
    registerAction([](bool) { return std::unique_ptr<AnnotationAction>(); }, 3);
    registerAction([](bool) { return std::make_unique<RecordingAction>("third"); }, 3);
    registerAction([](bool) { return std::make_unique<RecordingAction>("first"); }, -1);
    EXPECT_EQ(texts(instantiateActions(false)),
              (std::vector<std::string>{"first", "second", "third", "late"}));
}

}  // namespace
}  // namespace Quarvex::Testing
