/*
 * Builds the contour list from the store each time it is asked for, so no row is cached here. The
 * view options decide which stored contours become rows, and the selected row is found by
 * searching that same filtered result; a row number therefore holds only until the storage or an
 * option changes. Edits reach a contour by its frame and index instead.
 */
#include "tools/contour/ContourTable.h"

#include "tools/contour/ContourStore.h"

#include <Quarvex/Seg/Contour.h>

#include <optional>

namespace Quarvex {

namespace {

QString modeText(unsigned mode)
{
    // One automatic bit is enough, whatever other bits are set.
    if (mode & Seg::Contour::AutomaticModes)
        return QStringLiteral("Automatic");
    if (mode == Seg::Contour::Unknown)
        return QStringLiteral("Unknown");
    return QStringLiteral("Manual");
}

}  // namespace

ContourTable::ContourTable(ContourStore &store)
    : m_store(store)
{
    for (Parameter<bool> *p : {&viewAllFrames, &viewManual, &viewAutomatic, &viewOnlyActiveLabel})
        p->signalValueChanged.connect(this, [this] { refresh(); });
}

void ContourTable::refresh()
{
    signalChanged.emitSignal();
}

std::vector<ContourRow> ContourTable::rows() const
{
    std::vector<ContourRow> rows;
    Seg::ContoursStorageComponent *storage = m_store.contours();
    if (!storage)
        return rows;
    const unsigned mask = (viewManual.value() ? unsigned(Seg::Contour::Manual) : 0u)
                          | (viewAutomatic.value() ? Seg::Contour::AutomaticModes : 0u);
    // Left empty, the filter covers every frame. A single-frame image is held to its shown frame
    // whatever viewAllFrames says.
    std::optional<int> onlyFrame;
    if (!m_store.multiFrame() || !viewAllFrames.value())
        onlyFrame = m_store.focusFrame();
    const Project::PixelwiseLabelType *label = m_store.activeLabel();
    for (const Seg::ContourRef &ref : storage->filterContours(mask, onlyFrame)) {
        // With no active label, this option hides every contour.
        if (viewOnlyActiveLabel.value() && (!label || ref.contour->label != label->value))
            continue;
        rows.push_back({ref.frame, ref.index, QString::fromStdString(ref.contour->name),
                        QString::number(ref.frame + 1), modeText(ref.contour->creationMode)});
    }
    return rows;
}

int ContourTable::selectedRow() const
{
    const auto &picked = m_store.picked();
    if (!picked)
        return -1;
    const std::vector<ContourRow> shown = rows();
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (shown[i].frame == picked->frame && shown[i].index == picked->index)
            return int(i);
    return -1;
}

// Emits no signal, unlike setCreationMode(), where the new mode can also move the row in or out of
// the view filter.
void ContourTable::renameContour(int frame, int index, const std::string &name)
{
    Seg::ContoursStorageComponent *storage = m_store.contours();
    if (storage && index >= 0 && index < storage->size(frame))
        storage->contours(frame)[std::size_t(index)].name = name;
}

void ContourTable::setCreationMode(int frame, int index, bool manual)
{
    Seg::ContoursStorageComponent *storage = m_store.contours();
    if (!storage || index < 0 || index >= storage->size(frame))
        return;
    storage->contours(frame)[std::size_t(index)].creationMode
        = manual ? unsigned(Seg::Contour::Manual) : Seg::Contour::AutomaticModes;
    refresh();
}

}  // namespace Quarvex
