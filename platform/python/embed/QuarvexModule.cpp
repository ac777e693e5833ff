// The built-in Python module "quarvex": image sets whose frames are numpy views of our pixels.
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Python/PythonImageSets.h>

#include <pybind11/embed.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace py = pybind11;

namespace Quarvex::Python {

namespace {

/// What Python holds: the set (shared, or borrowed from the caller with a no-op deleter) and
/// whether its pixels may be written through the numpy views.
struct ImageSetHandle
{
    /// Mutable: a pending copy replaces it on first use.
    mutable std::shared_ptr<SharedImageSet> set;
    // Checked by writableSet() before a setter runs, and passed to frameArray() to decide how
    // pixels are lent. It stays true for a set with a pending copy, because the writes then land
    // in that copy.
    bool writable = true;
    /// `set` shares the caller's frames; a copy with its own pixels is made on first use, so
    /// that a script which never touches the set costs no copy.
    mutable bool copyPending = false;
};

struct TypeRow
{
    PixelType type;
    const char *dtype;
};

// Read in both directions, by dtypeOf() and pixelTypeOf(), so one row keeps the two conversions
// inverse. A type without a row raises TypeError either way.
constexpr std::array<TypeRow, 9> kTypes{{{PixelType::UInt8, "uint8"},
                                         {PixelType::Int8, "int8"},
                                         {PixelType::UInt16, "uint16"},
                                         {PixelType::Int16, "int16"},
                                         {PixelType::UInt32, "uint32"},
                                         {PixelType::Int32, "int32"},
                                         {PixelType::Float, "float32"},
                                         {PixelType::Double, "float64"},
                                         {PixelType::Half, "float16"}}};

py::dtype dtypeOf(PixelType type)
{
    for (const TypeRow &row : kTypes)
        if (row.type == type)
            return py::dtype(row.dtype);
    throw py::type_error("image of an unknown element type");
}

PixelType pixelTypeOf(const py::dtype &dtype)
{
    // Identity is tried first, then numpy's own equality, which also accepts an equal dtype held
    // in another object. Equality includes byte order: on a little-endian machine a ">f4" array
    // matches no row and is refused.
    for (const TypeRow &row : kTypes)
        if (dtype.is(py::dtype(row.dtype)) || dtype.equal(py::dtype(row.dtype)))
            return row.type;
    throw py::type_error("unsupported element type "
                         + py::str(py::handle(dtype)).cast<std::string>());
}

/// A view of the frame's pixels shaped (slices, height, width, channels); the array's base
/// keeps the frame alive.
py::array frameArray(const std::shared_ptr<SharedImage> &frame, bool writable)
{
    const ImageDescriptor &d = frame->descriptor();
    // A writable view lends the pixels until the array goes: meanwhile the frame's shares get
    // copies, so that nothing written through the view reaches a share made after it.
    void *pixels = writable ? frame->lendMem()->rawPointer()
                            : const_cast<void *>(std::as_const(*frame).mem()->rawPointer());
    // Strides are in bytes, channels varying fastest. For uint16 with 3 channels, width 4 and
    // height 5 they are 120, 24, 6 and 2. Each product starts from the ssize_t `size`, so it is
    // not computed in int.
    const auto size = py::ssize_t(d.typeSize());
    const std::vector<py::ssize_t> shape{d.slices, d.height, d.width, d.channels};
    const std::vector<py::ssize_t> strides{size * d.channels * d.width * d.height,
                                           size * d.channels * d.width, size * d.channels, size};
    struct Keeper
    {
        std::shared_ptr<SharedImage> frame;
        bool lent;
    };
    // As the array's base, the capsule makes numpy view the pixels instead of copying them, and it
    // lives until the last array derived from this one goes. Its destructor ends the loan made by
    // lendMem(), for writable views only, and must do so before `delete` drops what may be the
    // last reference to the frame. If building the array throws, for instance in dtypeOf(), the
    // capsule still returns the loan.
    py::capsule keeper(new Keeper{frame, writable}, [](void *p) {
        const auto *keeper = static_cast<Keeper *>(p);
        if (keeper->lent)
            keeper->frame->returnLentMem();
        delete keeper;
    });
    py::array array(dtypeOf(d.pixelType), shape, strides, pixels, keeper);
    // An array over a foreign base starts out writable, and the pointer had its const cast away,
    // so this flag is what stops Python from writing to a read-only set.
    if (!writable)
        array.attr("setflags")(py::arg("write") = false);
    return array;
}

/// A new frame holding a copy of an array shaped (h, w), (z, h, w) or (z, h, w, c).
std::shared_ptr<SharedImage> frameFromArray(const py::array &input)
{
    // Forces contiguous row-major data, copying when the input is, say, transposed or a strided
    // slice. The single memcpy below depends on that layout.
    const py::array array = py::array::ensure(input, py::array::c_style);
    if (!array)
        throw py::type_error("a frame must be a numpy array");
    // Missing axes count as 1. Three axes are read as slices, not channels: an array shaped (480,
    // 640, 3) becomes 480 slices of height 640 and width 3, so a colour picture must be passed as
    // (1, 480, 640, 3).
    int slices = 1;
    int height = 0;
    int width = 0;
    int channels = 1;
    switch (array.ndim()) {
    case 2:
        height = int(array.shape(0));
        width = int(array.shape(1));
        break;
    case 3:
        slices = int(array.shape(0));
        height = int(array.shape(1));
        width = int(array.shape(2));
        break;
    case 4:
        slices = int(array.shape(0));
        height = int(array.shape(1));
        width = int(array.shape(2));
        channels = int(array.shape(3));
        break;
    default:
        throw py::value_error("a frame has 2 to 4 dimensions: (z,) y, x (, channels)");
    }
    ImageDescriptor descriptor(pixelTypeOf(array.dtype()), width, height, slices, channels);
    auto mem = MemImage::createUninitialized(descriptor);
    // The copy's length comes from the image, so it must equal the array's byte count, or memcpy
    // would read or leave bytes beyond the match.
    if (!mem || mem->byteSize() != size_t(array.nbytes()))
        throw py::value_error("the frame's size does not match its array");
    std::memcpy(mem->rawPointer(), array.data(), mem->byteSize());
    return std::make_shared<SharedImage>(std::move(mem));
}

std::shared_ptr<ImageSetHandle> handleFromArrays(const py::object &frames)
{
    auto set = std::make_shared<SharedImageSet>();
    // A lone array is one frame and is not iterated: shaped (3, h, w) it gives one frame of 3
    // slices, while a list of three (h, w) arrays gives three frames. An empty list gives a set
    // without frames.
    if (py::isinstance<py::array>(frames))
        set->add(frameFromArray(frames.cast<py::array>()));
    else
        for (const py::handle item : frames)
            set->add(frameFromArray(py::array::ensure(item)));
    return std::make_shared<ImageSetHandle>(ImageSetHandle{std::move(set), true, false});
}

// Resolves a pending copy, so the bindings go through here rather than reading `set` directly.
// Even a read such as len() triggers the clone. The flag is cleared only after clone() succeeds;
// later calls return the same copy, which keeps earlier changes visible.
SharedImageSet &setOf(const ImageSetHandle &handle)
{
    if (!handle.set)
        throw std::runtime_error("empty image set");
    if (handle.copyPending) {
        handle.set = handle.set->clone();
        handle.copyPending = false;
    }
    return *handle.set;
}

/// The set of a handle that may be changed; read-only sets (the dataset's image) refuse.
SharedImageSet &writableSet(const ImageSetHandle &handle)
{
    // Tested before setOf(), so a refused change touches nothing.
    if (!handle.writable)
        throw py::value_error("this image set is read-only");
    return setOf(handle);
}

}  // namespace

PyObject *wrapImageSet(std::shared_ptr<SharedImageSet> set, Access access)
{
    // The import registers ImageSetHandle with pybind11; without it the cast below would fail for
    // an unknown type.
    py::module_::import("quarvex");
    py::object object = py::cast(std::make_shared<ImageSetHandle>(ImageSetHandle{
        std::move(set), access != Access::ReadOnly, access == Access::CopyOnFirstUse}));
    return object.release().ptr();
}

std::shared_ptr<SharedImageSet> unwrapImageSet(PyObject *object)
{
    const py::handle handle(object);
    if (!py::isinstance<ImageSetHandle>(handle))
        return nullptr;
    // Bypasses setOf() on purpose: a set Python never used comes back as the caller's own, without
    // a clone, whereas a used one comes back as its copy.
    return handle.cast<const ImageSetHandle &>().set;
}

}  // namespace Quarvex::Python

PYBIND11_EMBEDDED_MODULE(quarvex, m)
{
    using Quarvex::Python::ImageSetHandle;
    using namespace Quarvex;
    m.doc() = "Image sets of the application, their frames as numpy arrays.";
    py::class_<ImageSetHandle, std::shared_ptr<ImageSetHandle>>(m, "SharedImageSet")
        .def(py::init(&Quarvex::Python::handleFromArrays), py::arg("frames"),
             "A new image set from a numpy array or a list of arrays, one per frame, shaped "
             "(height, width), (slices, height, width) or (slices, height, width, channels).")
        .def("__len__", [](const ImageSetHandle &h) { return Python::setOf(h).size(); })
        .def_property_readonly(
            "frames",
            [](const ImageSetHandle &h) {
                // Every access builds a new list with new views. Appending to that list adds no
                // frame to the set, but writing into one of its writable arrays changes the image.
                py::list frames;
                for (const auto &frame : Python::setOf(h).frames())
                    frames.append(Python::frameArray(frame, h.writable));
                return frames;
            },
            "The frames as arrays (slices, height, width, channels) over the image's own "
            "pixels.")
        .def_property(
            "spacing",
            [](const ImageSetHandle &h) {
                const SharedImage *frame = Python::setOf(h).get();
                const Eigen::Vector3d s
                    = frame ? frame->descriptor().spacing : Eigen::Vector3d(1, 1, 1);
                return py::make_tuple(s.x(), s.y(), s.z());
            },
            [](ImageSetHandle &h, const std::vector<double> &spacing) {
                // Checked before writableSet(), so a wrong length neither changes a frame nor
                // triggers a pending copy.
                if (spacing.size() != 3)
                    throw py::value_error("spacing has three values: x, y, z");
                for (const auto &frame : Python::writableSet(h).frames())
                    frame->setSpacing({spacing[0], spacing[1], spacing[2]},
                                      frame->descriptor().isMetric);
            },
            "Voxel size in millimetres along x, y, z.")
        .def_property(
            "matrix",
            [](const ImageSetHandle &h) {
                const Eigen::Matrix4d m = Python::setOf(h).matrix();
                // Filled element by element because Eigen stores columns first and numpy rows
                // first; a raw copy would transpose it. The result is detached from the set:
                // changing one element in Python has no effect until the whole matrix is assigned
                // back.
                py::array_t<double> array({4, 4});
                auto out = array.mutable_unchecked<2>();
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        out(r, c) = m(r, c);
                return array;
            },
            [](ImageSetHandle &h,
               const py::array_t<double, py::array::c_style | py::array::forcecast> &array) {
                // `unchecked` does not test indices, so the shape must be known to be 4 x 4 before
                // the loops read it.
                if (array.ndim() != 2 || array.shape(0) != 4 || array.shape(1) != 4)
                    throw py::value_error("the matrix is 4 x 4");
                const auto in = array.unchecked<2>();
                Eigen::Matrix4d m;
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        m(r, c) = in(r, c);
                Python::writableSet(h).setMatrix(m);
            },
            "World to image matrix (4 x 4) of the focus frame; setting it sets every frame's.")
        .def_property(
            "modality", [](const ImageSetHandle &h) { return int(Python::setOf(h).modality()); },
            [](ImageSetHandle &h, int modality) {
                Python::writableSet(h).setModality(Modality(modality));
            },
            "Modality code (8 for label maps).")
        .def_property(
            "name", [](const ImageSetHandle &h) { return Python::setOf(h).name(); },
            [](ImageSetHandle &h, std::string name) {
                Python::writableSet(h).setName(std::move(name));
            })
        .def(
            "clone",
            [](const ImageSetHandle &h) {
                // The new handle is writable even when `h` is read-only, which lets a script edit
                // a variant of a set it may not change.
                return std::make_shared<ImageSetHandle>(ImageSetHandle{
                    std::shared_ptr<SharedImageSet>(Python::setOf(h).clone()), true});
            },
            "A writable copy with its own pixels.");
    m.attr("LABEL_MODALITY") = int(Modality::Label);
}
