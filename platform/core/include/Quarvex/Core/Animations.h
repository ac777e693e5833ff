#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Quarvex::Animations {

/// A step function of the progress t (0 to 1), called on the GUI thread.
class Animation
{
public:
    explicit Animation(std::function<void(double)> step)
        : m_step(std::move(step))
    {
    }
    void step(double t) const
    {
        if (m_step)
            m_step(t);
    }

private:
    std::function<void(double)> m_step;
};

/// Identifies an animation: starting one under an id in use replaces the running one.
struct UniqueId
{
    UniqueId(const void *owner, std::string name)
        : owner(owner)
        , name(std::move(name))
    {
    }
    const void *owner;
    std::string name;
    bool operator==(const UniqueId &o) const { return owner == o.owner && name == o.name; }
};

/// Runs animations over time (the Qt back-end uses the event loop).
class AnimationBackend
{
public:
    virtual ~AnimationBackend();
    /// Starts the animation for `durationMs`; the last step is t = 1.
    virtual void start(std::shared_ptr<Animation> animation, const UniqueId &id, int durationMs)
        = 0;
    /// Stops the animation of the id without a further step.
    virtual void cancel(const UniqueId &id) = 0;
    virtual void cancelAll() = 0;
};

/// Starts an animation, replacing a running one of the same id. Without a back-end, when
/// animations are off or the duration factor is 0, the step runs once with t = 1 at once.
void runAnimation(std::shared_ptr<Animation> animation, const UniqueId &id);
void cancelAllAnimations();
void setBackend(std::unique_ptr<AnimationBackend> backend);
AnimationBackend *backend();
void setAnimationDurationFactor(double factor);
double animationDurationFactor();
void enableAnimations(bool enable);
bool animationsEnabled();
/// Base duration of an animation, before the factor.
constexpr int kBaseDurationMs = 300;

/// Switches animations on or off for its lifetime and restores the previous state afterwards.
class ScopedEnabler
{
public:
    explicit ScopedEnabler(bool enable);
    ~ScopedEnabler();
    ScopedEnabler(const ScopedEnabler &) = delete;
    ScopedEnabler &operator=(const ScopedEnabler &) = delete;

private:
    bool m_previous;
};

/// Runs animations through a QVariantAnimation on the calling thread's event loop, with an
/// out-cubic curve.
class AnimationBackendQt final : public AnimationBackend
{
public:
    AnimationBackendQt();
    ~AnimationBackendQt() override;
    void start(std::shared_ptr<Animation> animation, const UniqueId &id, int durationMs) override;
    void cancel(const UniqueId &id) override;
    void cancelAll() override;
    /// Animations still running.
    int running() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Quarvex::Animations
