#pragma once

#include "app/ui/ShellPage.h"

#include <Quarvex/Core/Properties.h>

#include <functional>
#include <memory>
#include <optional>

namespace Quarvex {

/// A page that is built when it is first shown, so that the first window does not wait for it.
/// Until then the window holds an empty stand-in widget, and the page's block of "uiSettings"
/// is kept as it came and written back unchanged; a project whose file had no block for the page
/// gets the block the page would write, from `unbuiltBlock` (the page's settings without its
/// widgets). build() builds the page and configures it with the kept block. GUI thread.
class DeferredShellPage final : public ShellPage
{
public:
    using Create = std::function<std::unique_ptr<ShellPage>()>;
    /// Called once the page is built, with the stand-in and the page's widget, to put the page
    /// where the stand-in stood. The stand-in is deleted afterwards.
    using Replace = std::function<void(QWidget *standIn, QWidget *page)>;
    using WriteBlock = std::function<void(Properties *block)>;

    DeferredShellPage(Create create, Replace replace, WriteBlock unbuiltBlock, QWidget *parent);
    ~DeferredShellPage() override;

    /// The stand-in until the page is built, the page's widget afterwards.
    QWidget *widget() const override;
    void configure(const Properties *block) override;
    void configuration(Properties *block) const override;

    bool isBuilt() const { return m_page != nullptr; }
    /// Builds the page unless it was built; false when the builder gave no page (the stand-in
    /// stays).
    bool build();

private:
    Create m_create;
    Replace m_replace;
    WriteBlock m_unbuiltBlock;
    QWidget *m_standIn = nullptr;
    std::unique_ptr<ShellPage> m_page;
    std::optional<Properties> m_kept;
};

}  // namespace Quarvex
