#pragma once

#include "TestActions.h"

#include <QWidget>

#include <memory>

namespace Quarvex::Testing {

/// Widget tests give the recording tools real pages, which a panel shows.
inline const bool g_recordingToolsHavePages = [] {
    RecordingAction::makePage = [] { return std::make_shared<QWidget>(); };
    return true;
}();

}  // namespace Quarvex::Testing
