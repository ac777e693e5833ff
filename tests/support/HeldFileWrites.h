#pragma once

#include <functional>
#include <memory>

namespace Quarvex::Testing {

/// Watches the writes of native files (.qvf, the label maps of a dataset save) from
/// construction to destruction. The first write is held on its thread until a call queued to
/// the application's thread has run `whileHeld` there; a write made on that thread itself
/// cannot be answered and goes on after 10 s. With `failFirst` that first write then fails, as
/// on a full disk.
class HeldFileWrites
{
public:
    explicit HeldFileWrites(std::function<bool()> whileHeld, bool failFirst = false);
    ~HeldFileWrites();
    HeldFileWrites(const HeldFileWrites &) = delete;
    HeldFileWrites &operator=(const HeldFileWrites &) = delete;

    /// Native files begun so far, a retried one counted again.
    int attempts() const;
    /// Every write ran on another thread than the application's.
    bool allOffApplicationThread() const;
    /// The application's thread ran the queued call while the first write was held.
    bool turnedWhileHeld() const;
    /// What `whileHeld` returned then (false when it did not run in time).
    bool whileHeldResult() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace Quarvex::Testing
