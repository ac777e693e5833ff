#pragma once

#include <functional>
#include <string>

namespace Quarvex {

/// Whether the machine-learning engine factory has an engine of that name; an empty function
/// means there is no engine factory at all.
using EngineQuery = std::function<bool(const std::string &)>;

/// Kinds of annotation layers a tool works on.
enum class ToolLayers : int { Any = 0, LabelMaps = 1, Annotations = 2, LabelMapsOrAnnotations = 3 };

/// The datasets a tool works on, by their number of images.
enum class ToolImages : int { Any = 0, One = 1, Several = 2 };

/// Where a tool can work, as data; the tool's logic answers its compatibility questions from it
/// (ToolLogic::isProjectCompatible, areActiveLayersCompatible, isDataSetCompatible, isReadOnly).
struct ToolCompatibility
{
    /// The project needs layers of this kind, and could be served if its annotation kinds include
    /// them.
    ToolLayers projectLayers = ToolLayers::Any;
    /// The project's active layers need one of this kind.
    ToolLayers activeLayer = ToolLayers::Any;
    /// Only projects stored in a folder, not on a server.
    bool localOnly = false;
    /// The tool never changes the dataset (it may then run on data it cannot edit).
    bool readOnly = false;
    /// The dataset's image count; a dataset without an image only suits ToolImages::Any.
    ToolImages images = ToolImages::Any;
};

/// A tool that edits the active label-map layer of a segmentation project.
inline constexpr ToolCompatibility kEditsLabelMaps{ToolLayers::LabelMaps, ToolLayers::LabelMaps};

/// A tool's row: what the tool panel, its chooser and the registry know of a tool, as data. The
/// tool's logic declares its row, its action answers text(), description(), docPath() and
/// icon() from it, and its library announces it with the action's constructor
/// (AnnotationActionHelpers::ProvideTool). Adding a tool adds a row; nothing in the framework
/// lists the tools. Compatibility is a field of the row as well.
struct ToolIdentity
{
    /// The tool's identity: the chooser entry, the name of its settings block, the key of
    /// duplicate detection and the word matched against the project's disabled tools.
    const char *text;
    /// One line shown under the name in the chooser.
    const char *description;
    /// Documentation page relative to the documentation folder, optionally "#anchor".
    const char *docPath;
    /// File name of the multi-size icon.
    const char *icon;
    /// Lower priorities come first in the panel.
    int priority;
    /// Tools of equal priority keep this order (the order in which the built-in tools are
    /// registered).
    int registrationOrder;
    /// Whether the tool exists in the single-image annotation mode.
    bool inSingleImageMode;
    /// Whether the tool exists at all with the engines at hand; null for always.
    bool (*available)(const EngineQuery &engines) = nullptr;
    /// Where the tool can work; by default anywhere, changing the dataset.
    ToolCompatibility compatibility = {};
};

}  // namespace Quarvex
