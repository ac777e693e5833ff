#pragma once

#include <QString>

#include <string>

namespace Quarvex::Vindra {

/// What the main window knows of one of its pages, as data: a page joins the window through
/// an entry of the page table (app/ui/BuiltinPages.cpp), not through a change to the window.
struct ShellPageDescription
{
    /// Also the name of the page's block in the project file's "uiSettings".
    std::string id;
    /// The text of the page's button in the top bar.
    QString title;
    /// The icon file of the page's button; empty for a text-only button.
    QString icon;
    /// Object names of the page's button and of the separator line after it.
    const char *buttonName = "";
    const char *separatorName = "";
    /// Where the page's block stands in "uiSettings": configure hands the blocks to the pages
    /// in this order, and configuration writes them in it.
    int configurationOrder = 0;
    /// The page where the loaded dataset is edited: showing it starts the current tool and
    /// names the dataset in the top bar; showing any other page stops the tool and saves the
    /// dataset first.
    bool editsLoadedDataset = false;
    /// The page is built when it is first shown, not with the window: nothing else in the
    /// window reaches into it, and its block of "uiSettings" is kept unchanged until then.
    bool builtWhenFirstShown = false;
    /// The page is made inside the page stack instead of being moved there after it was made.
    /// A move restyles every widget of the page; it is kept only for pages whose sizes need it
    /// (lists that keep the size they had while empty until they are restyled).
    bool madeInPageStack = false;
};

}  // namespace Quarvex::Vindra
