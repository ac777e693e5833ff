/*
 * Keeps two process-wide lists: the tools that libraries announce and the factories that build
 * tools. provideTool() fills the first and providedTools() hands out a sorted copy;
 * registerBuiltinActions() turns such rows into factories, which instantiateActions() runs to get
 * fresh tools. Conditions on the engines are settled at registration, the single-image rule only
 * when a tool is built. Changing one list does not touch the other.
 */
#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Log.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace Quarvex::AnnotationActionHelpers {
namespace {

std::multimap<int, Factory> &registeredActions()
{
    static std::multimap<int, Factory> actions;
    return actions;
}

std::vector<ToolRow> &provided()
{
    // Constructed on first use, so static objects in other source files can announce tools during
    // start-up whatever the order of initialisation.
    static std::vector<ToolRow> tools;
    return tools;
}

}  // namespace

void registerAction(Factory factory, int priority)
{
    // multimap::emplace puts equal keys after the existing ones: registration order is kept.
    registeredActions().emplace(priority, std::move(factory));
}

std::vector<std::unique_ptr<AnnotationAction>> instantiateActions(bool singleImage)
{
    std::vector<std::unique_ptr<AnnotationAction>> result;
    if (registeredActions().empty()) {
        QVX_LOG_WARN("", "No actions have been registered");
        return result;
    }
    for (const auto &[priority, factory] : registeredActions()) {
        static_cast<void>(priority);
        if (!factory)
            throw std::bad_function_call();
        std::unique_ptr<AnnotationAction> action = factory(singleImage);
        if (!action)
            continue;
        const QString text = action->text();
        bool duplicate = false;
        for (const auto &kept : result)
            duplicate = duplicate || kept->text() == text;
        // The first of two equal texts wins, which is the one with the lower priority number or
        // the earlier registration; the later `action` is destroyed as the iteration ends.
        if (duplicate) {
            QVX_LOG_WARN("", "Skipping double instantiation of Action {}", text.toStdString());
            continue;
        }
        result.push_back(std::move(action));
    }
    return result;
}

void clearRegisteredActions()
{
    registeredActions().clear();
}

void registerBuiltinActions(std::vector<ToolRow> tools, const EngineQuery &engines)
{
    std::stable_sort(tools.begin(), tools.end(), [](const ToolRow &a, const ToolRow &b) {
        return a.identity.registrationOrder < b.identity.registrationOrder;
    });
    for (ToolRow &tool : tools) {
        if (!tool.construct)
            continue;
        if (tool.identity.available && !tool.identity.available(engines))
            continue;
        // Only the constructor is moved into the factory, so `identity` is still intact for the
        // priority. A null from the factory makes instantiateActions() pass over the tool.
        registerAction(
            [construct = std::move(tool.construct), allowed = tool.identity.inSingleImageMode](
                bool singleImage) -> std::unique_ptr<AnnotationAction> {
                if (singleImage && !allowed)
                    return nullptr;
                return construct();
            },
            tool.identity.priority);
    }
}

void provideTool(const ToolIdentity &identity, Constructor construct)
{
    std::vector<ToolRow> &tools = provided();
    const auto same = std::find_if(tools.begin(), tools.end(), [&](const ToolRow &row) {
        return std::strcmp(row.identity.text, identity.text) == 0;
    });
    // Replacing in place keeps the row's position, which decides between equal registration orders
    // in the stable sorts.
    if (same != tools.end())
        *same = ToolRow{identity, std::move(construct)};
    else
        tools.push_back(ToolRow{identity, std::move(construct)});
}

std::vector<ToolRow> providedTools()
{
    std::vector<ToolRow> tools = provided();
    std::stable_sort(tools.begin(), tools.end(), [](const ToolRow &a, const ToolRow &b) {
        return a.identity.registrationOrder < b.identity.registrationOrder;
    });
    return tools;
}

}  // namespace Quarvex::AnnotationActionHelpers
