// The entry point of libQuarvexImagingItk.so, the only symbol the module exports.
#include "../LabelSurfaceBackend.h"

extern "C" __attribute__((visibility("default")))
const Quarvex::ImagingDetail::SurfaceBackend::Api *
quarvexImagingItkBackend()
{
    using namespace Quarvex::ImagingDetail;
    static const SurfaceBackend::Api api = [] {
        SurfaceBackend::Api a;
        a.extract = &extractLabelSurface;
        return a;
    }();
    return &api;
}
