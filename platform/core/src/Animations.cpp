/*
 * Hands an animation to a replaceable backend, or jumps it straight to its end when there is no
 * backend, animations are off or the duration factor is not positive. The settings and the backend
 * live in one process-wide state that the free functions share. The Qt backend drives step() from
 * a QVariantAnimation running from 0 to 1 and keeps at most one running entry per id.
 */
#include <Quarvex/Core/Animations.h>

#include <QEasingCurve>
#include <QVariantAnimation>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Quarvex::Animations {

namespace {

struct State
{
    std::unique_ptr<AnimationBackend> backend;
    double factor = 1.0;
    bool enabled = true;
};

State &state()
{
    static State s;
    return s;
}

}  // namespace

AnimationBackend::~AnimationBackend() = default;

void runAnimation(std::shared_ptr<Animation> animation, const UniqueId &id)
{
    if (!animation)
        return;
    State &s = state();
    if (!s.backend || !s.enabled || s.factor <= 0.0) {
        // An earlier animation under the same id would keep stepping after the jump to 1.0, so it
        // is stopped first.
        if (s.backend)
            s.backend->cancel(id);
        animation->step(1.0);
        return;
    }
    // The cast truncates, so a small positive factor could give 0 ms; 1 is the floor.
    s.backend->start(std::move(animation), id, std::max(1, int(kBaseDurationMs * s.factor)));
}

void cancelAllAnimations()
{
    if (state().backend)
        state().backend->cancelAll();
}

void setBackend(std::unique_ptr<AnimationBackend> backend)
{
    if (state().backend)
        state().backend->cancelAll();
    state().backend = std::move(backend);
}

AnimationBackend *backend()
{
    return state().backend.get();
}

void setAnimationDurationFactor(double factor)
{
    state().factor = factor;
}

double animationDurationFactor()
{
    return state().factor;
}

void enableAnimations(bool enable)
{
    state().enabled = enable;
}

bool animationsEnabled()
{
    return state().enabled;
}

ScopedEnabler::ScopedEnabler(bool enable)
    : m_previous(animationsEnabled())
{
    enableAnimations(enable);
}

ScopedEnabler::~ScopedEnabler()
{
    enableAnimations(m_previous);
}

struct AnimationBackendQt::Impl
{
    struct Running
    {
        UniqueId id;
        QVariantAnimation *qt;
    };
    std::vector<Running> running;

    void remove(QVariantAnimation *qt)
    {
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [&](const Running &r) { return r.qt == qt; }),
                      running.end());
    }
};

AnimationBackendQt::AnimationBackendQt()
    : m_impl(std::make_unique<Impl>())
{
}

AnimationBackendQt::~AnimationBackendQt()
{
    cancelAll();
}

void AnimationBackendQt::start(std::shared_ptr<Animation> animation, const UniqueId &id,
                               int durationMs)
{
    // A new run under a busy id replaces the old one, which stays at the value it had reached.
    cancel(id);
    auto *qt = new QVariantAnimation;
    qt->setStartValue(0.0);
    qt->setEndValue(1.0);
    qt->setDuration(durationMs);
    qt->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(qt, &QVariantAnimation::valueChanged,
                     [animation](const QVariant &v) { animation->step(v.toDouble()); });
    // The handler holds a plain pointer; the destructor's cancelAll() disconnects the listed runs
    // before Impl goes away.
    Impl *impl = m_impl.get();
    QObject::connect(qt, &QVariantAnimation::finished, [impl, qt] { impl->remove(qt); });
    // Listed before the start, so that the finished handler finds the entry even if the run ends
    // at once.
    m_impl->running.push_back({id, qt});
    qt->start(QAbstractAnimation::DeleteWhenStopped);
}

void AnimationBackendQt::cancel(const UniqueId &id)
{
    for (auto it = m_impl->running.begin(); it != m_impl->running.end(); ++it) {
        if (it->id == id) {
            QVariantAnimation *qt = it->qt;
            // cancelAll() passes a reference to the id inside this entry, so id must not be read
            // after the erase.
            m_impl->running.erase(it);
            // Drops both handlers, so no later step reaches the animation.
            QObject::disconnect(qt, nullptr, nullptr, nullptr);
            qt->stop();  // deletes it
            return;
        }
    }
}

void AnimationBackendQt::cancelAll()
{
    while (!m_impl->running.empty())
        cancel(m_impl->running.front().id);
}

int AnimationBackendQt::running() const
{
    return int(m_impl->running.size());
}

}  // namespace Quarvex::Animations
