#pragma once

#include <Quarvex/Data/DataList.h>

#include <string>

namespace Quarvex {

namespace GUI {
class Display;
}

/// A user-interface module that follows the data selected in its host.
class Controller
{
public:
    virtual ~Controller() = default;
    /// The data the host now shows; an empty list when nothing is selected.
    virtual void onSelectedDataChanged(const DataList &data) = 0;
};

/// A controller the registry makes for a kind of data (a panel that belongs to certain images).
/// Concrete controllers that have a user interface also derive from QWidget.
class DataController : public Controller
{
public:
    /// The "Category;Name" under which the registry made this controller.
    const std::string &factoryName() const { return m_factoryName; }
    void setFactoryName(std::string name) { m_factoryName = std::move(name); }

private:
    std::string m_factoryName;
};

/// A data controller light enough to live beside the views of a page: it is handed the display
/// it may draw into and needs nothing else of a host application.
class LightweightController
{
public:
    virtual ~LightweightController() = default;
    /// The display the controller works on; it outlives the controller.
    virtual void setDisplay(GUI::Display *display) = 0;
};

}  // namespace Quarvex
