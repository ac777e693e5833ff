#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Data/DataList.h>

namespace Quarvex::IO::Detail {

/// Loader for an empty list, writer for exactly one image set.
template <class T> bool createLoaderOrSingleSetWriter(const DataList &data, Algorithm **out)
{
    if (!data.empty() && (data.size() != 1 || data.getImages().size() != 1))
        return false;
    if (out)
        *out = new T(data);
    return true;
}

}  // namespace Quarvex::IO::Detail
