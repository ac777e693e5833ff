/*
 * Offers the raw extension to a load that starts without input data, then has compute fail with
 * the reason.
 */
#include <Quarvex/Data/DataList.h>
#include <Quarvex/IO/RawImageIoAlgorithm.h>

namespace Quarvex {

RawImageIoAlgorithm::RawImageIoAlgorithm(const DataList &input)
    : IoAlgorithm(input)
{
}

bool RawImageIoAlgorithm::createCompatible(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    // A null `out` only asks whether the input fits; nothing is created then.
    if (out)
        *out = new RawImageIoAlgorithm(data);
    return true;
}

std::vector<std::string> RawImageIoAlgorithm::supportedFileExtensions() const
{
    return {"raw"};
}

void RawImageIoAlgorithm::compute()
{
    fail(Error, "A raw file carries no image size or element type; it cannot be loaded alone");
}

}  // namespace Quarvex
