#include "tools/framework/AnnotationActionHelpers.h"

#include <Quarvex/Core/Log.h>

#include <utility>

namespace Quarvex::AnnotationActionHelpers {
namespace {

std::multimap<int, Factory> &registeredActions()
{
    static std::multimap<int, Factory> actions;
    return actions;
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

const std::vector<BuiltinActionInfo> &builtinActions()
{
    using A = BuiltinAction;
    static const std::vector<BuiltinActionInfo> table{
        {A::Pointer, "Pointer", 5, true},
        {A::DefineRegionOfInterest, "Define Region of Interest", 10, false},
        {A::GeometricAnnotations, "Geometric Annotations", 20, true},
        {A::Brush, "Brush", 20, true},
        {A::Erase, "Erase", 21, true},
        {A::InteractiveSegmentation, "Interactive Segmentation", 22, true},
        {A::SliceInterpolation, "Slice Interpolation", 30, true},
        {A::Refine, "Refine", 35, true},
        {A::ConnectedComponents, "Connected Components", 40, true},
        {A::LabelPropagation, "Label Propagation", 45, true},
        {A::DrawContour, "Draw Contour", 50, true},
        {A::Thresholding, "Thresholding", 55, true},
        {A::InteractiveDeformation, "Interactive Deformation", 60, true},
        {A::ReplaceValues, "Replace Values", 70, true},
        {A::Measurements, "Measurements", 71, true},
        {A::Import, "Import", 80, true},
        {A::RelatedData, "Related Data", 81, false},
        {A::RunAlgorithm, "Run Algorithm", 85, true},
        {A::AutomaticCtSegmentation, "Automatic CT Segmentation", 81, true},
        {A::UndoRedo, "Undo/Redo", 90, true},
    };
    return table;
}

void registerBuiltinActions(const std::map<BuiltinAction, Constructor> &constructors,
                            const EngineQuery &engines)
{
    for (const BuiltinActionInfo &info : builtinActions()) {
        if (info.action == BuiltinAction::AutomaticCtSegmentation) {
            const bool hasEngine = engines && (engines("onnx") || engines("torch"));
            if (!hasEngine)
                continue;
        }
        const auto found = constructors.find(info.action);
        if (found == constructors.end() || !found->second)
            continue;
        registerAction(
            [construct = found->second, allowed = info.allowedInSingleImageMode](
                bool singleImage) -> std::unique_ptr<AnnotationAction> {
                if (singleImage && !allowed)
                    return nullptr;
                return construct();
            },
            info.priority);
    }
}

namespace {

std::map<BuiltinAction, Constructor> &provided()
{
    static std::map<BuiltinAction, Constructor> constructors;
    return constructors;
}

}  // namespace

void provideBuiltinConstructor(BuiltinAction action, Constructor constructor)
{
    provided()[action] = std::move(constructor);
}

std::map<BuiltinAction, Constructor> providedBuiltinConstructors()
{
    return provided();
}

}  // namespace Quarvex::AnnotationActionHelpers
