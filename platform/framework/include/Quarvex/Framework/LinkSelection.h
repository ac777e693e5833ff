#pragma once

#include <Quarvex/Core/Signal.h>

#include <vector>

namespace Quarvex {

class SharedImageSet;

/// Keeps the focused frame of the listed image sets in step: a change of one moves the others.
/// Sets deleted meanwhile drop out. GUI thread.
class LinkSelection : public SignalReceiver
{
public:
    explicit LinkSelection(std::vector<SharedImageSet *> sets);
    ~LinkSelection() override;
    LinkSelection(const LinkSelection &) = delete;
    LinkSelection &operator=(const LinkSelection &) = delete;

private:
    void follow(SharedImageSet *leader);

    std::vector<SharedImageSet *> m_sets;
    bool m_following = false;
};

}  // namespace Quarvex
