#pragma once

namespace Quarvex {

/// Display settings of landmarks.
struct PointSettings
{
    double size = 10.0;
    bool showNames = true;
};

/// Display settings of line measurements.
struct LineMeasurementSettings
{
    double size = 10.0;
    bool showNames = true;
    bool showLengths = true;
};

}  // namespace Quarvex
