/*
 * Hands results over by moving them out, so a second takeOutput() without a new compute() returns
 * an empty list.
 */
#include <Quarvex/Algorithm/Algorithm.h>

#include <utility>

namespace Quarvex {

Algorithm::Algorithm() = default;

Algorithm::~Algorithm() = default;

OwningDataList Algorithm::takeOutput()
{
    return std::exchange(m_output, OwningDataList());
}

bool Algorithm::survivesDataDeletion(const Data * /*data*/) const
{
    return false;
}

}  // namespace Quarvex
