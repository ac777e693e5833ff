#pragma once

#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Core/Signal.h>

#include <QString>

#include <string>
#include <vector>

namespace Quarvex {

class ContourStore;

/// One row of the contour table: the contour's frame and index in its frame's list, and what
/// the three cells show.
struct ContourRow
{
    int frame = 0;
    int index = 0;
    QString name;
    /// 1-based frame number.
    QString frameText;
    /// "Manual", "Automatic" or "Unknown".
    QString mode;
};

/// The contour tool's table: the stored contours the view options let through (the shown frame
/// or every frame, hand-drawn and generated ones, only the active label's), the row of the
/// picked contour, and the edits made in the table (names, creation modes). GUI thread only.
class ContourTable : public SignalReceiver
{
public:
    /// The store must outlive the table.
    explicit ContourTable(ContourStore &store);
    ContourTable(const ContourTable &) = delete;
    ContourTable &operator=(const ContourTable &) = delete;

    Parameter<bool> viewAllFrames{"viewAllFrames", false, nullptr};
    Parameter<bool> viewManual{"viewManual", true, nullptr};
    Parameter<bool> viewAutomatic{"viewAutomatic", true, nullptr};
    Parameter<bool> viewOnlyActiveLabel{"viewOnlyActiveLabel", false, nullptr};

    std::vector<ContourRow> rows() const;
    /// Row of the picked contour in rows(), or -1.
    int selectedRow() const;
    void renameContour(int frame, int index, const std::string &name);
    void setCreationMode(int frame, int index, bool manual);
    /// The stored contours or the picked one changed: the table is rebuilt.
    void refresh();

    /// The rows changed.
    Signal<> signalChanged;

private:
    ContourStore &m_store;
};

}  // namespace Quarvex
