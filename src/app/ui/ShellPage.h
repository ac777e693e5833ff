#pragma once

#include "app/ShellPages.h"

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace Quarvex {

class Project;
class ProjectSortFilter;
class Properties;
class ThumbnailLoader;

/// A page of the main window as the window hosts it: the widget shown in the page stack and its
/// block of the project file's "uiSettings". GUI thread.
class ShellPage
{
public:
    virtual ~ShellPage() = default;

    /// Owned by its Qt parent, the window.
    virtual QWidget *widget() const = 0;
    virtual void configure(const Properties *block) = 0;
    virtual void configuration(Properties *block) const = 0;
};

/// What a page is built with; the references outlive the page.
struct ShellPageContext
{
    Project &project;
    ProjectSortFilter &sortFilter;
    ThumbnailLoader &thumbnailLoader;
    QWidget *parent;
};

/// One entry of the page table: the page's description and how to build it. An entry without
/// a builder keeps its place (its button hidden, its block of "uiSettings" kept unchanged)
/// until the page is part of the application.
struct ShellPageEntry
{
    Vindra::ShellPageDescription description;
    std::function<std::unique_ptr<ShellPage>(const ShellPageContext &)> create;
    /// For a page built when first shown: writes the block the page would write, without
    /// building it, for a project whose file has none for the page yet.
    std::function<void(const ShellPageContext &, Properties *)> unbuiltBlock;
};

/// The main window's pages in the order of their buttons and of the page stack.
std::vector<ShellPageEntry> builtinPages();

}  // namespace Quarvex
