#pragma once

#include <Quarvex/Algorithm/Algorithm.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Data/DataList.h>

#include <memory>
#include <string>
#include <vector>

namespace Quarvex {

/// Reads or writes files. Built with an empty DataList it is a loader whose compute() fills the
/// output; given data, compute() writes that data to location().
class IoAlgorithm : public Algorithm
{
public:
    enum Locations : int { File = 1, Folder = 2, Url = 4 };

    explicit IoAlgorithm(const DataList &input = {});
    ~IoAlgorithm() override;

    const std::string &location() const { return m_location.value(); }
    virtual void setLocation(std::string location);

    /// Lower-case extensions without the dot ("nii.gz" counts as one).
    virtual std::vector<std::string> supportedFileExtensions() const = 0;
    /// Bits of Locations.
    virtual int supportedLocations() const { return File; }

    bool isLoader() const { return m_input.empty(); }
    const DataList &input() const { return m_input; }

    /// The loader that reproduces the last entry of the data's DataSourceComponent, configured
    /// with its options and location; null when there is no entry or no such loader.
    static std::unique_ptr<IoAlgorithm> createFromLastDataSource(Data &data);

protected:
    /// Sets status and detail together.
    void fail(int status, std::string text);

private:
    DataList m_input;
    Parameter<std::string> m_location{"location", {}, this};
};

}  // namespace Quarvex
