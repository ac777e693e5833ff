#pragma once

#include <functional>
#include <string>

namespace Quarvex {

/// Whether the machine-learning engine factory has an engine of that name; an empty function
/// means there is no engine factory at all.
using EngineQuery = std::function<bool(const std::string &)>;

/// A tool's row: what the tool panel, its chooser and the registry know of a tool, as data. The
/// tool's logic declares its row, its action answers text(), description(), docPath() and
/// icon() from it, and its library announces it with the action's constructor
/// (AnnotationActionHelpers::ProvideTool). Adding a tool adds a row; nothing in the framework
/// lists the tools.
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
};

}  // namespace Quarvex
