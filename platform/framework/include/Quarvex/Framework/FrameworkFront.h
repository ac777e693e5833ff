#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Quarvex {

class ApplicationController;
class Data;
class DataList;
class DataModel;
class Workspace;

/// The host-side library (libQuarvexFramework.so) as a program sees it that opens it when it
/// first runs a workspace rather than linking it: its entry point hands out this table. Opening
/// the library registers its "Base" algorithms, which workspace steps use. Objects it makes are
/// deleted through it as well.
namespace FrameworkFront {

constexpr const char *kModuleFile = "libQuarvexFramework.so";
constexpr const char *kEntryPoint = "quarvexFrameworkFront";

struct Api
{
    /// sizeof(Api) in the library: a library built from other sources is refused.
    std::size_t size = sizeof(Api);

    /// A host without a window (ApplicationController()); deleted by destroyController.
    ApplicationController *(*createController)();
    void (*destroyController)(ApplicationController *controller);
    /// An empty workspace; deleted by destroyWorkspace.
    Workspace *(*createWorkspace)();
    void (*destroyWorkspace)(Workspace *workspace);

    /// Workspace::loadFromFile.
    bool (*loadFromFile)(Workspace &workspace, const std::string &path);
    /// Workspace::registerData.
    void (*registerData)(Workspace &workspace, Data &data, const std::string &name);
    /// Workspace::clear.
    void (*clearWorkspace)(Workspace &workspace);
    /// Workspace::execute.
    bool (*execute)(Workspace &workspace, ApplicationController &controller);

    /// DataModel::add, without a name or group.
    bool (*addData)(DataModel &model, std::unique_ptr<Data> data);
    /// DataModel::getAll() of every kind.
    DataList (*allData)(const DataModel &model);
    /// DataModel::clear.
    void (*clearData)(DataModel &model);
};

}  // namespace FrameworkFront
}  // namespace Quarvex
