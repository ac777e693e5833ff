/*
 * Makes the image-file algorithms available through the "IO" factory. The constructor of one
 * namespace-scope object registers them during static initialisation, so no explicit call is
 * needed.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/IO/HDF5IoAlgorithm.h>
#include <Quarvex/IO/ImageIoAlgorithm.h>
#include <Quarvex/IO/MetaImageIoAlgorithm.h>
#include <Quarvex/IO/NiftiIoAlgorithm.h>
#include <Quarvex/IO/NrrdIoAlgorithm.h>
#include <Quarvex/IO/RawImageIoAlgorithm.h>

namespace Quarvex {

namespace {

/// Registers the image-file loaders and writers with the "IO" factory when the library loads.
struct ImageIoRegistrar
{
    ImageIoRegistrar()
    {
        AlgorithmFactory &io = FactoryRegistry::get().factory("IO");
        io.registerIoAlgorithm<NiftiIoAlgorithm>("NiftiIo", "NIFTI");
        io.registerIoAlgorithm<MetaImageIoAlgorithm>("MetaImageIo", "MetaImage");
        io.registerIoAlgorithm<NrrdIoAlgorithm>("NrrdIo", "NRRD");
        io.registerIoAlgorithm<HDF5IoAlgorithm>("HDF5Io", "HDF5 File");
        io.registerIoAlgorithm<ImageIoAlgorithm>("ImageIo", "Image");
        io.registerIoAlgorithm<RawImageIoAlgorithm>("RawImageIo", "Raw Image");
    }
};

// Nothing refers to this object by name; it exists for the side effect of its constructor. If this
// code were linked from a static library, the linker could leave the object file out, and the
// registrations with it.
const ImageIoRegistrar g_imageIoRegistrar;

}  // namespace

}  // namespace Quarvex
