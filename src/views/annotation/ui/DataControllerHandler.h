#pragma once

#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;
class QWidget;

namespace Quarvex {

class DataController;
class DataList;
class DataSet;

namespace GUI {
class Display;
}

/// Shows the platform's lightweight data controllers that suit the loaded image and its active
/// label map in a placeholder of the annotation page, keeps them across datasets and tells them
/// what is selected. It also puts the dataset's landmarks into the image's "Landmarks" point
/// set. GUI thread only.
class DataControllerHandler
{
public:
    /// Controllers the page never shows, whatever the registry offers.
    static const std::vector<std::string> &excludedControllers();

    /// The display and the placeholder outlive the handler; the placeholder gets a layout.
    DataControllerHandler(GUI::Display *display, QWidget *placeholder);
    ~DataControllerHandler();
    DataControllerHandler(const DataControllerHandler &) = delete;
    DataControllerHandler &operator=(const DataControllerHandler &) = delete;

    void dataLoaded(DataSet &dataSet);
    /// The controllers stay, with nothing selected.
    void dataUnloaded();

    const std::vector<std::unique_ptr<DataController>> &controllers() const
    {
        return m_controllers;
    }

private:
    GUI::Display *m_display;
    QWidget *m_placeholder;
    QVBoxLayout *m_layout;
    std::vector<std::unique_ptr<DataController>> m_controllers;
};

}  // namespace Quarvex
