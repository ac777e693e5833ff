#include "app/ui/ShellPage.h"
#include "experiments/ExperimentsPageLogic.h"
#include "experiments/ui/ExperimentsView.h"
#include "export/ExportPageLogic.h"
#include "export/ui/ExportView.h"
#include "project/Project.h"
#include "tools/framework/ui/StandardToolPanel.h"
#include "views/annotation/ui/AnnotationView.h"
#include "views/database/ui/DatabaseView.h"

#include <Quarvex/Core/Configurable.h>

#include <QCoreApplication>

namespace Quarvex {

namespace {

/// A page widget that is its own Configurable.
template <class Page> class ConfigurablePage final : public ShellPage
{
public:
    explicit ConfigurablePage(Page *page)
        : m_page(page)
    {
    }
    QWidget *widget() const override { return m_page; }
    void configure(const Properties *block) override { m_page->configure(block); }
    void configuration(Properties *block) const override { m_page->configuration(block); }

private:
    Page *m_page;
};

QString title(const char *text)
{
    return QCoreApplication::translate("Main", text);
}

}  // namespace

std::vector<ShellPageEntry> builtinPages()
{
    std::vector<ShellPageEntry> pages;
    pages.push_back(
        {{"database", title("Database"), {}, "SwitchToLibrary", "line", 2, false, false},
         [](const ShellPageContext &c) -> std::unique_ptr<ShellPage> {
             return std::make_unique<ConfigurablePage<DatabaseView>>(
                 new DatabaseView(c.project, c.sortFilter, c.thumbnailLoader, c.parent));
         },
         {}});
    pages.push_back(
        {{"annotation", title("Annotation"), {}, "SwitchToDetail", "line_2", 1, true, false, true},
         [](const ShellPageContext &c) -> std::unique_ptr<ShellPage> {
             // The tools' dataset thumbnails (related data, templates) and the
             // strip's come from the window's loader.
             auto *page = new AnnotationView(
                 c.project, &c.sortFilter,
                 StandardToolPanel::factory(c.project, &c.thumbnailLoader, false), false, c.parent,
                 &c.thumbnailLoader);
             return std::make_unique<ConfigurablePage<AnnotationView>>(page);
         },
         {}});
    pages.push_back(
        {{"experiments", title("Experiments"), {}, "SwitchToExperiments", "line_3", 3, false, true},
         [](const ShellPageContext &c) -> std::unique_ptr<ShellPage> {
             // Experiments keep their files in the project folder.
             if (c.project.type() != Project::Type::Local)
                 return nullptr;
             return std::make_unique<ConfigurablePage<ExperimentsView>>(
                 new ExperimentsView(c.project, c.sortFilter, c.thumbnailLoader, c.parent));
         },
         // Nothing else in the window reaches into the page, and it is smaller than the
         // gallery and the annotation page: the first window is the same without it.
         [](const ShellPageContext &, Properties *block) {
             ExperimentsPageLogic::defaultConfiguration(block);
         }});
    // The export page is the costliest after the annotation page and is only needed once the
    // user goes to it.
    pages.push_back({{"export", title("Export"), {}, "SwitchToExport", "line_4", 0, false, true},
                     [](const ShellPageContext &c) -> std::unique_ptr<ShellPage> {
                         return std::make_unique<ConfigurablePage<Export::ExportView>>(
                             new Export::ExportView(c.project, c.sortFilter, c.parent));
                     },
                     // The page's options are its logic's, which needs no widget.
                     [](const ShellPageContext &c, Properties *block) {
                         Export::ExportPageLogic(c.project, c.sortFilter).configuration(block);
                     }});
    return pages;
}

}  // namespace Quarvex
