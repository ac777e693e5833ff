#pragma once

#include <Quarvex/Views/GlView.h>
#include <Quarvex/Views/View.h>

#include <Eigen/Core>

#include <functional>
#include <memory>
#include <vector>

namespace Quarvex {

class Manipulator;

/// Told about what a manipulator did; `code` points to an unsigned Manipulator::Event.
class ManipulatorListener
{
public:
    virtual ~ManipulatorListener();
    virtual void onManipulatorEvent(Manipulator *manipulator, void *code) = 0;
};

/// Base of the objects that turn view input into edits of something in world coordinates. The
/// event entry converts view pixels to world points (on the slice of a slice view, on the
/// camera plane of a 3D view) and calls press, move and release, which tests may call directly.
class Manipulator : public GUI::ViewObject
{
public:
    enum Event : unsigned {
        Completed = 0,
        PointAdded = 1,
        PointMoved = 2,
        PointRemoved = 3,
        InteractionStarted = 4,
        InteractionEnded = 5,
        ShapeMoved = 6,
        PointInserted = 7,
        Hover = 8
    };

    ~Manipulator() override;
    GUI::EventResult handleInputEvent(const GUI::InputEvent &event, GlView &view) override;

    /// Returns whether the input was used (consumed).
    virtual bool press(const Eigen::Vector3d &world, int button, int modifiers, const GlView &view);
    virtual bool move(const Eigen::Vector3d &world, int buttons, int modifiers, const GlView &view);
    virtual bool release(const Eigen::Vector3d &world, int button, int modifiers,
                         const GlView &view);

    void addListener(ManipulatorListener *listener);
    void removeListener(ManipulatorListener *listener);
    int interactionMode() const { return m_mode; }
    void setInteractionMode(int mode) { m_mode = mode; }

protected:
    void notify(unsigned code);

private:
    std::vector<ManipulatorListener *> m_listeners;
    int m_mode = 0;
};

namespace Seg {

/// A manipulator made of one function: fn(primary button held, another button held, world
/// point, view), called on press, move (also hovering) and release; its result says whether
/// the input was used.
class LambdaManipulator final : public Manipulator
{
public:
    using Function = std::function<bool(bool primaryHeld, bool otherHeld,
                                        const Eigen::Vector3d &world, const GlView &view)>;
    explicit LambdaManipulator(Function fn)
        : m_fn(std::move(fn))
    {
    }
    bool press(const Eigen::Vector3d &world, int button, int modifiers,
               const GlView &view) override;
    bool move(const Eigen::Vector3d &world, int buttons, int modifiers,
              const GlView &view) override;
    bool release(const Eigen::Vector3d &world, int button, int modifiers,
                 const GlView &view) override;

private:
    Function m_fn;
    int m_held = 0;
};

}  // namespace Seg

/// Something drawn and manipulated at once: install it with InteractiveObject::install on a
/// view (drawn as an object, given input as a view object).
class InteractiveObject : public GlObject, public GUI::ViewObject
{
public:
    /// With `owning`, the drawable and the manipulator are deleted with this object.
    InteractiveObject(GlObject *drawable, Manipulator *manipulator, bool owning);
    ~InteractiveObject() override;
    void draw(const GlView &view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override;
    GUI::EventResult handleInputEvent(const GUI::InputEvent &event, GlView &view) override;
    GlObject *drawable() const { return m_drawable; }
    Manipulator *manipulator() const { return m_manipulator; }

    void install(GUI::View &view);
    void uninstall(GUI::View &view);

protected:
    /// For objects whose manipulator needs the finished object: set once, in the constructor;
    /// owned like the one given to the constructor.
    void setManipulator(Manipulator *manipulator) { m_manipulator = manipulator; }

private:
    GlObject *m_drawable;
    Manipulator *m_manipulator;
    bool m_owning;
};

/// An interactive object that owns a drawable of type G and a manipulator of type M.
template <class G, class M> class Interactive : public InteractiveObject
{
public:
    template <class... MArgs>
    explicit Interactive(std::unique_ptr<G> drawable, MArgs &&...args)
        : InteractiveObject(drawable.release(), new M(std::forward<MArgs>(args)...), true)
    {
    }
    G &object() const { return *static_cast<G *>(drawable()); }
    M &manip() const { return *static_cast<M *>(manipulator()); }
};

}  // namespace Quarvex
