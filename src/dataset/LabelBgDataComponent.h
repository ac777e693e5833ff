#pragma once

#include "dataset/TemporaryDataComponent.h"

namespace Quarvex {

/// Temporary marker on a label map; dropped whenever the label map is copied or stored.
class LabelBgDataComponent : public TemporaryDataComponent
{
public:
    std::string id() const override;
};

}  // namespace Quarvex
