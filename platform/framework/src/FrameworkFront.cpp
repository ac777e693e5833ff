/*
 * Exports one C function that returns a table of functions for creating and deleting controllers
 * and workspaces, running workspaces and filling data models. Objects created through the table
 * are deleted through it too, so both happen inside this library.
 */
#include <Quarvex/Data/Data.h>
#include <Quarvex/Data/DataList.h>
#include <Quarvex/Framework/ApplicationController.h>
#include <Quarvex/Framework/DataModel.h>
#include <Quarvex/Framework/FrameworkFront.h>
#include <Quarvex/Framework/Workspace.h>

extern "C" __attribute__((visibility("default"))) const Quarvex::FrameworkFront::Api *
quarvexFrameworkFront()
{
    using namespace Quarvex;
    // Filled by position, so the order must match the fields of Api; the leading size lets a
    // caller compare the table with its own declaration. Being static, the table outlives the
    // call.
    static const FrameworkFront::Api api{
        sizeof(FrameworkFront::Api),
        []() -> ApplicationController * { return new ApplicationController(); },
        [](ApplicationController *controller) { delete controller; },
        []() { return new Workspace(); },
        [](Workspace *workspace) { delete workspace; },
        [](Workspace &workspace, const std::string &path) { return workspace.loadFromFile(path); },
        [](Workspace &workspace, Data &data, const std::string &name) {
            workspace.registerData(data, name);
        },
        [](Workspace &workspace) { workspace.clear(); },
        [](Workspace &workspace, ApplicationController &controller) {
            return workspace.execute(controller);
        },
        [](DataModel &model, std::unique_ptr<Data> data) { return model.add(std::move(data)); },
        [](const DataModel &model) { return model.getAll(); },
        [](DataModel &model) { model.clear(); }};
    return &api;
}
