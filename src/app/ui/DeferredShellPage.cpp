/*
 * Forwards to the real page once m_page is set; until then the settings calls work on m_kept
 * alone. build() makes the one-way switch between the two states.
 */
#include "app/ui/DeferredShellPage.h"

#include <QWidget>

namespace Quarvex {

DeferredShellPage::DeferredShellPage(Create create, Replace replace, WriteBlock unbuiltBlock,
                                     QWidget *parent)
    : m_create(std::move(create))
    , m_replace(std::move(replace))
    , m_unbuiltBlock(std::move(unbuiltBlock))
    , m_standIn(new QWidget(parent))
{
}

// The widgets belong to their Qt parent, the window, which deletes them.
DeferredShellPage::~DeferredShellPage() = default;

QWidget *DeferredShellPage::widget() const
{
    return m_page ? m_page->widget() : m_standIn;
}

void DeferredShellPage::configure(const Properties *block)
{
    if (m_page) {
        m_page->configure(block);
        return;
    }
    // A null block forgets the kept one, so configuration() falls back to m_unbuiltBlock.
    if (block)
        m_kept = *block;
    else
        m_kept.reset();
}

void DeferredShellPage::configuration(Properties *block) const
{
    if (m_page) {
        m_page->configuration(block);
    } else if (m_kept) {
        // The assignment replaces the whole block, so the name the caller gave it is put back
        // afterwards.
        const std::string name = block->name();
        *block = *m_kept;
        block->setName(name);
    } else if (m_unbuiltBlock) {
        m_unbuiltBlock(block);
    }
}

bool DeferredShellPage::build()
{
    if (m_page)
        return true;
    std::unique_ptr<ShellPage> page = m_create();
    if (!page)
        return false;
    if (m_kept)
        page->configure(&*m_kept);
    m_page = std::move(page);
    QWidget *standIn = m_standIn;
    m_standIn = nullptr;
    m_replace(standIn, m_page->widget());
    delete standIn;
    return true;
}

}  // namespace Quarvex
