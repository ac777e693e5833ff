/*
 * Holds an ordered list of shared frames and a selection whose focus names the current one.
 * Lookups pass through resolve(), where index -1 means the focused frame. Adding, removing and
 * clearing report the new count to the selection, which keeps the focus within the list. Null
 * frames are refused on entry, so the loops use the stored pointers unchecked.
 */
#include <Quarvex/Data/SharedImageSet.h>

#include <utility>

namespace Quarvex {

SharedImageSet::SharedImageSet() = default;

SharedImageSet::SharedImageSet(std::shared_ptr<SharedImage> frame)
{
    add(std::move(frame));
}

SharedImageSet::SharedImageSet(std::unique_ptr<MemImage> mem)
{
    // Without this test a null image would still add a frame, as SharedImage replaces null with a
    // default image.
    if (mem)
        add(std::make_shared<SharedImage>(std::move(mem)));
}

SharedImageSet::~SharedImageSet() = default;

Data::Kind SharedImageSet::kind() const
{
    // The focused frame alone decides; an empty set counts as 2D.
    const SharedImage *focus = get(-1);
    return (!focus || focus->descriptor().slices <= 1) ? Kind::ImageSet2D : Kind::ImageSet3D;
}

// Turns -1 into the focus and any index outside the list into -1. In an empty set the focus is
// itself -1, so the result is too.
int SharedImageSet::resolve(int index) const
{
    if (index == -1)
        index = m_selection.focus();
    return (index >= 0 && index < size()) ? index : -1;
}

SharedImage *SharedImageSet::get(int index) const
{
    const int i = resolve(index);
    return i < 0 ? nullptr : m_frames[size_t(i)].get();
}

std::shared_ptr<SharedImage> SharedImageSet::getShared(int index) const
{
    const int i = resolve(index);
    return i < 0 ? nullptr : m_frames[size_t(i)];
}

// This overload is for writing: SharedImage::mem() first separates the pixels from other sharers
// and then marks all of them as changed. Readers should use the const overload to avoid both.
MemImage *SharedImageSet::mem(int index)
{
    SharedImage *frame = get(index);
    return frame ? frame->mem() : nullptr;
}

const MemImage *SharedImageSet::mem(int index) const
{
    // The pointer to const matters: get() returns a writable frame even from a const set, and
    // without it the writing overload would be chosen.
    const SharedImage *frame = get(index);
    return frame ? frame->mem() : nullptr;
}

void SharedImageSet::add(std::shared_ptr<SharedImage> frame)
{
    if (!frame)
        return;
    m_frames.push_back(std::move(frame));
    m_selection.setCount(size());
}

void SharedImageSet::add(std::shared_ptr<SharedImage> frame, const Eigen::Matrix4d &matrix)
{
    if (!frame)
        return;
    frame->setMatrix(matrix);
    add(std::move(frame));
}

// Here and in remove() the index is a plain position; -1 is refused and does not mean the focus.
bool SharedImageSet::replace(int index, std::shared_ptr<SharedImage> frame)
{
    if (!frame || index < 0 || index >= size())
        return false;
    m_frames[size_t(index)] = std::move(frame);
    return true;
}

bool SharedImageSet::remove(int index)
{
    if (index < 0 || index >= size())
        return false;
    m_frames.erase(m_frames.begin() + index);
    // Removing the last of three frames while it has the focus moves the focus from 2 to 1.
    m_selection.setCount(size());
    return true;
}

void SharedImageSet::clear()
{
    m_frames.clear();
    m_selection.setCount(0);
}

Eigen::Matrix4d SharedImageSet::matrix(int index) const
{
    const SharedImage *frame = get(index);
    return frame ? frame->matrix() : Eigen::Matrix4d::Identity();
}

void SharedImageSet::setMatrix(const Eigen::Matrix4d &matrix)
{
    for (const auto &frame : m_frames)
        frame->setMatrix(matrix);
    // Sent once, after all frames have the new matrix, so listeners see no half-updated set.
    signalPoseChanged.emitSignal(*this);
}

void SharedImageSet::setMatrix(const Eigen::Matrix4d &matrix, int index)
{
    SharedImage *frame = get(index);
    if (!frame)
        return;
    frame->setMatrix(matrix);
    signalPoseChanged.emitSignal(*this);
}

void SharedImageSet::setDeformation(std::shared_ptr<Deformation> deformation, int index)
{
    if (SharedImage *frame = get(index))
        frame->setDeformation(std::move(deformation));
}

std::shared_ptr<Deformation> SharedImageSet::deformation(int index) const
{
    const SharedImage *frame = get(index);
    return frame ? frame->deformation() : nullptr;
}

// The options are bit flags. StructureOnly returns before any frame is added; ShareFrames puts the
// same frame objects into the copy, so later changes to them show in both sets.
std::unique_ptr<SharedImageSet> SharedImageSet::clone(int options) const
{
    auto copy = std::make_unique<SharedImageSet>();
    copy->copyBaseFrom(*this, (options & WithoutComponents) == 0);
    if (options & StructureOnly)
        return copy;
    for (const auto &frame : m_frames)
        copy->add((options & ShareFrames) ? frame : std::shared_ptr<SharedImage>(frame->clone()));
    // Done after all frames are in, since an earlier call would clamp the focus to the count
    // reached so far.
    copy->m_selection.setFocus(m_selection.focus());
    return copy;
}

}  // namespace Quarvex
