#pragma once

// What the fuzzers of a server project's answers and event stream share: the project they read
// against.

#include "project/Project.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace FuzzHarness {

/// A project with label-map layers "3" and "5", annotation layer "7" and tags 8 (yes or no),
/// 9 (a number) and 10 (a choice of "arterial" and "venous").
inline std::unique_ptr<Quarvex::Project> serverProject()
{
    return Quarvex::Project::dummyProject(QJsonDocument::fromJson(R"({"name": "Fuzz",
        "layers": [
        {"id": 3, "name": "Organs", "type": 0, "labels": [
            {"id": 1, "name": "Liver", "color": "#ff0000", "value": 1}]},
        {"id": 5, "name": "Lesions", "type": 0, "labels": []},
        {"id": 7, "name": "Points", "type": 3, "labels": [
            {"id": 2, "name": "Tip", "color": "#00ff00", "geometry": 0}]}],
        "tags": [
        {"id": 8, "name": "Reviewed", "color": "#808080", "type_": 0, "values": []},
        {"id": 9, "name": "Score", "color": "#808000", "type_": 1, "values": []},
        {"id": 10, "name": "Phase", "color": "#008080", "type_": 2,
         "values": ["arterial", "venous"]}]})")
                                              .object());
}

}  // namespace FuzzHarness
