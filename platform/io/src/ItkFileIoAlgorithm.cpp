/*
 * Runs the load or save of one image set for the formats that go through ITK. compute() asks the
 * derived class's formatFor() for the format, then either writes the single input set with
 * Itk::write() or reads the file with Itk::read() and adds the resulting set to the output. Each
 * path ends in Success or in fail() with a message.
 */
#include "ItkImageBridge.h"
#include "LoadedImage.h"

#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/ItkFileIoAlgorithm.h>

namespace Quarvex {

ItkFileIoAlgorithm::ItkFileIoAlgorithm(const DataList &input, std::string factoryId)
    : IoAlgorithm(input)
    , m_factoryId(std::move(factoryId))
{
}

ItkFileIoAlgorithm::~ItkFileIoAlgorithm() = default;

void ItkFileIoAlgorithm::compute()
{
    setStatus(Running);
    setStatusText({});
    const int format = formatFor(location());
    if (format < 0) {
        fail(Error, "Unsupported file extension: " + location());
        return;
    }
    const auto itkFormat = IO::Itk::Format(format);
    if (!isLoader()) {
        const auto images = input().getImages();
        // Checked here again because front() below needs an image, whatever list the object was
        // constructed with.
        if (images.size() != 1) {
            fail(IncompleteInput, "Exactly one image set can be written into this file");
            return;
        }
        if (auto written
            = IO::Itk::write(location(), itkFormat, *images.front(), compressOnWrite());
            !written) {
            fail(Error, written.error().message);
            return;
        }
        setStatus(Success);
        return;
    }
    auto read = IO::Itk::read(location(), itkFormat);
    if (!read) {
        fail(Error, read.error().message);
        return;
    }
    Properties config;
    configuration(&config);
    // The id given to the constructor stands in when the factory information carries none.
    const std::string id = factoryInfo().id.empty() ? m_factoryId : factoryInfo().id;
    m_output.add(IO::Detail::makeLoadedSet(std::move(read).value(), location(), id, config, 0));
    setStatus(Success);
}

}  // namespace Quarvex
