#pragma once

#include <Quarvex/Algorithm/Controller.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

class Algorithm;
class ApplicationController;

/// The frame a host puts around a controller's panel.
class ControllerDecorator
{
public:
    virtual ~ControllerDecorator() = default;
    virtual void setResizable(bool resizable) = 0;
    /// A host-specific display option of the frame (2: the panel fills the dock's height).
    virtual void setOption(int option) = 0;
};

/// The panel of one algorithm in a host. Controllers with a user interface also derive from
/// QWidget; the host shows them in its dock, calls init() once after construction and
/// onSelectedDataChanged() whenever its data selection changes.
class AlgorithmController : public Controller
{
public:
    explicit AlgorithmController(Algorithm *algorithm)
        : m_algorithm(algorithm)
    {
    }

    Algorithm *algorithm() const { return m_algorithm; }
    virtual void init() {}
    void onSelectedDataChanged(const DataList & /*data*/) override {}

    /// The host's frame around the panel; null until the host sets one.
    ControllerDecorator *getDecorator() const { return m_decorator; }
    void setDecorator(ControllerDecorator *decorator) { m_decorator = decorator; }
    /// The host the panel lives in; null outside one.
    ApplicationController *applicationController() const { return m_controller; }
    void setApplicationController(ApplicationController *controller) { m_controller = controller; }

private:
    Algorithm *m_algorithm;
    ControllerDecorator *m_decorator = nullptr;
    ApplicationController *m_controller = nullptr;
};

/// Makes the panels of algorithms. Registered factories are asked in registration order;
/// the first that makes a controller wins. The registry is process-wide and thread-safe.
class AlgorithmControllerFactory
{
public:
    explicit AlgorithmControllerFactory(std::string name)
        : m_name(std::move(name))
    {
    }
    virtual ~AlgorithmControllerFactory() = default;
    AlgorithmControllerFactory(const AlgorithmControllerFactory &) = delete;
    AlgorithmControllerFactory &operator=(const AlgorithmControllerFactory &) = delete;

    const std::string &name() const { return m_name; }
    /// A new controller for the algorithm (the caller owns it), or null.
    virtual AlgorithmController *create(Algorithm *algorithm) const = 0;

    /// Takes the factory; one whose name is taken is refused (false) and deleted.
    static bool registerFactory(std::unique_ptr<AlgorithmControllerFactory> factory);
    static bool unregisterFactory(const std::string &name);
    /// The first controller a registered factory makes for the algorithm; null when none does.
    static std::unique_ptr<AlgorithmController> createController(Algorithm *algorithm);

private:
    std::string m_name;
};

/// Makes annotation objects for data; plug-ins may bring one (none in this platform).
class DataAnnotationFactory
{
public:
    virtual ~DataAnnotationFactory() = default;
};

}  // namespace Quarvex
