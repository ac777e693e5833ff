#pragma once

#include <cstddef>
#include <string>

/// The reference: ITK's own reader into a normal itk::Image<short, 3>; returns the voxel count
/// (0 on failure).
size_t itkReadInt16Volume(const std::string &path);
