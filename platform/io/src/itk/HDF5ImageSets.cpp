/*
 * Stores image sets in an HDF5 file and loads them back. Below one root group, each set is a group
 * named by its index with text and number attributes, and each frame in it is a 4D dataset, also
 * named by its index, that carries its geometry as attributes. Reading counts up from 0 until a
 * name is missing, so the indices must have no gaps. Attribute names, lengths and axis order are
 * agreed only between the writing and the reading code, so both must change together.
 */
#include "HDF5ImageSets.h"

#include <Quarvex/Core/AtomicFile.h>
#include <Quarvex/Core/PropertiesIO.h>
#include <Quarvex/Data/MemImage.h>
#include <Quarvex/Data/SharedImageSet.h>

#include <fmt/format.h>
#include <hdf5.h>

#include <filesystem>
#include <limits>

namespace Quarvex::IO::Hdf5Sets {

namespace {

namespace fs = std::filesystem;

constexpr const char *kRoot = "/QuarvexImageSets";

/// Closes an HDF5 handle of any kind when it goes out of scope.
class Handle
{
public:
    explicit Handle(hid_t id = H5I_INVALID_HID)
        : m_id(id)
    {
    }
    ~Handle()
    {
        // H5Idec_ref takes ids of files, groups, datasets, types, spaces and attributes alike;
        // failed calls give negative ids, which are skipped.
        if (m_id >= 0)
            H5Idec_ref(m_id);
    }
    // A copy would release the same reference twice.
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    hid_t get() const { return m_id; }
    bool valid() const { return m_id >= 0; }

private:
    hid_t m_id;
};

void quietErrors()
{
    // Failures are reported through our own messages, not printed by the library.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// The ids returned are the library's own predefined types, so they must not go into a Handle,
// which would release them. Other pixel types give a negative id, which writeFrame tests for.
hid_t nativeType(PixelType type)
{
    switch (type) {
    case PixelType::Int8:
        return H5T_NATIVE_SCHAR;
    case PixelType::UInt8:
        return H5T_NATIVE_UCHAR;
    case PixelType::Int16:
        return H5T_NATIVE_SHORT;
    case PixelType::UInt16:
        return H5T_NATIVE_USHORT;
    case PixelType::Int32:
        return H5T_NATIVE_INT;
    case PixelType::UInt32:
        return H5T_NATIVE_UINT;
    case PixelType::Float:
        return H5T_NATIVE_FLOAT;
    case PixelType::Double:
        return H5T_NATIVE_DOUBLE;
    default:
        return H5I_INVALID_HID;
    }
}

// Goes by class, size and sign instead of comparing type ids, so a file in the other byte order is
// accepted too; H5Dread converts it to the native type. `type` counts only when the result is
// true: a 2-byte float sets Double yet returns false, and 8-byte integers are refused.
bool pixelTypeOf(hid_t stored, PixelType &type)
{
    const size_t size = H5Tget_size(stored);
    const H5T_class_t typeClass = H5Tget_class(stored);
    if (typeClass == H5T_FLOAT) {
        type = size == 4 ? PixelType::Float : PixelType::Double;
        return size == 4 || size == 8;
    }
    if (typeClass != H5T_INTEGER)
        return false;
    const bool isSigned = H5Tget_sign(stored) == H5T_SGN_2;
    switch (size) {
    case 1:
        type = isSigned ? PixelType::Int8 : PixelType::UInt8;
        return true;
    case 2:
        type = isSigned ? PixelType::Int16 : PixelType::UInt16;
        return true;
    case 4:
        type = isSigned ? PixelType::Int32 : PixelType::UInt32;
        return true;
    default:
        return false;
    }
}

bool putDoubles(hid_t object, const char *name, const double *values, hsize_t count)
{
    Handle space(H5Screate_simple(1, &count, nullptr));
    Handle attribute(
        H5Acreate2(object, name, H5T_NATIVE_DOUBLE, space.get(), H5P_DEFAULT, H5P_DEFAULT));
    return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, values) >= 0;
}

// A missing attribute or one of another length leaves `values` as they were, so callers preset
// their defaults and may ignore the result.
bool getDoubles(hid_t object, const char *name, double *values, hsize_t count)
{
    if (H5Aexists(object, name) <= 0)
        return false;
    Handle attribute(H5Aopen(object, name, H5P_DEFAULT));
    Handle space(H5Aget_space(attribute.get()));
    // H5Aread fills in the whole attribute, whatever its length, so the count must match first: 17
    // stored doubles would run past a 16-element matrix.
    if (!space.valid() || H5Sget_simple_extent_npoints(space.get()) != hssize_t(count))
        return false;
    return H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, values) >= 0;
}

// Stores the text as a fixed-length string of exactly its own bytes, without a terminator: "abc"
// takes 3.
bool putText(hid_t object, const char *name, const std::string &text)
{
    Handle type(H5Tcopy(H5T_C_S1));
    // HDF5 has no strings of size 0, so an empty text is stored as a single NUL, which getText
    // turns back into an empty string.
    H5Tset_size(type.get(), std::max<size_t>(1, text.size()));
    H5Tset_cset(type.get(), H5T_CSET_UTF8);
    Handle space(H5Screate(H5S_SCALAR));
    Handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT));
    std::string padded = text.empty() ? std::string(1, '\0') : text;
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), padded.data()) >= 0;
}

std::string getText(hid_t object, const char *name)
{
    if (H5Aexists(object, name) <= 0)
        return {};
    Handle attribute(H5Aopen(object, name, H5P_DEFAULT));
    Handle type(H5Aget_type(attribute.get()));
    // A variable-length string would be read as a pointer, not as characters, so it counts as
    // absent.
    if (!type.valid() || H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()))
        return {};
    std::string text(H5Tget_size(type.get()), '\0');
    // Reading with the stored type avoids a conversion, which could replace the last character of
    // an unterminated text by a NUL.
    Handle memoryType(H5Tcopy(type.get()));
    if (H5Aread(attribute.get(), memoryType.get(), text.data()) < 0)
        return {};
    // The string's own terminator stops strlen even when the text fills the attribute to its last
    // byte.
    text.resize(std::strlen(text.c_str()));
    return text;
}

Utils::Expected<void, Error> writeFrame(hid_t group, int index, const SharedImage &frame)
{
    const ImageDescriptor &d = frame.descriptor();
    const hid_t type = nativeType(d.pixelType);
    if (type < 0 || !frame.mem())
        return makeError(Error::Code::InvalidInput,
                         "Images of this element type cannot be stored in HDF5");
    // HDF5 puts the slowest-varying axis first: an image 512 wide and 256 high with 1 slice and 3
    // channels becomes {1, 256, 512, 3}.
    const hsize_t dims[4]
        = {hsize_t(d.slices), hsize_t(d.height), hsize_t(d.width), hsize_t(d.channels)};
    Handle space(H5Screate_simple(4, dims, nullptr));
    Handle dataset(H5Dcreate2(group, std::to_string(index).c_str(), type, space.get(), H5P_DEFAULT,
                              H5P_DEFAULT, H5P_DEFAULT));
    if (!dataset.valid()
        || H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, frame.mem()->rawPointer())
               < 0)
        return makeError(Error::Code::Io, "Could not write the voxels");
    // Copied to row-major so that the 16 doubles go out row by row; readFrame reads into the same
    // layout, and a mismatch would transpose the matrix.
    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> matrix = frame.matrix();
    const double spacing[3] = {d.spacing.x(), d.spacing.y(), d.spacing.z()};
    const double mapping[3] = {d.shift, d.scale, d.isMetric ? 1.0 : 0.0};
    if (!putDoubles(dataset.get(), "matrix", matrix.data(), 16)
        || !putDoubles(dataset.get(), "spacing", spacing, 3)
        || !putDoubles(dataset.get(), "shiftScaleMetric", mapping, 3))
        return makeError(Error::Code::Io, "Could not write the geometry");
    return {};
}

// Checks everything the dataset declares before allocating voxels; `fileSize` is the upper bound
// for their bytes.
Utils::Expected<std::shared_ptr<SharedImage>, Error> readFrame(hid_t group, int index,
                                                               uint64_t fileSize)
{
    const std::string name = std::to_string(index);
    Handle dataset(H5Dopen2(group, name.c_str(), H5P_DEFAULT));
    Handle type(H5Dget_type(dataset.get()));
    Handle space(H5Dget_space(dataset.get()));
    hsize_t dims[4] = {};
    PixelType pixelType;
    // The rank is tested before the extents are fetched, since `dims` has room for just four.
    // Failed opens above also end up here, as their ids are negative.
    if (!dataset.valid() || !type.valid() || H5Sget_simple_extent_ndims(space.get()) != 4
        || H5Sget_simple_extent_dims(space.get(), dims, nullptr) != 4
        || !pixelTypeOf(type.get(), pixelType))
        return makeError(Error::Code::FileFormat,
                         fmt::format("frame {} is not an image of a known element type", name));
    uint64_t bytes = uint64_t(pixelTypeSize(pixelType));
    for (hsize_t dim : dims) {
        // The descriptor takes int sizes, and dividing first keeps the product from wrapping. For
        // 100 slices of 512 x 512 16-bit voxels with one channel, `bytes` goes 2, 200, 102400,
        // 52428800, 52428800.
        if (dim < 1 || dim > hsize_t(std::numeric_limits<int>::max())
            || bytes > std::numeric_limits<uint64_t>::max() / dim)
            return makeError(Error::Code::FileFormat,
                             fmt::format("frame {} has an invalid size", name));
        bytes *= dim;
    }
    // Voxels are stored uncompressed: a header asking for more than the file holds is broken.
    if (bytes > fileSize)
        return makeError(Error::Code::FileFormat,
                         fmt::format("frame {} claims {} bytes of voxels, more than the file holds",
                                     name, bytes));
    ImageDescriptor d(pixelType, int(dims[2]), int(dims[1]), int(dims[0]), int(dims[3]));
    // These defaults hold for attributes that are absent: unit spacing, shift 0, scale 1, metric.
    double spacing[3] = {1, 1, 1}, mapping[3] = {0, 1, 1};
    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> matrix
        = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>::Identity();
    getDoubles(dataset.get(), "spacing", spacing, 3);
    getDoubles(dataset.get(), "shiftScaleMetric", mapping, 3);
    getDoubles(dataset.get(), "matrix", matrix.data(), 16);
    d.setSpacing(Eigen::Vector3d(spacing[0], spacing[1], spacing[2]), mapping[2] != 0.0);
    d.shift = mapping[0];
    d.scale = mapping[1];
    // The buffer may start uninitialized because H5Dread fills all of it, and a failed read
    // returns before anyone sees it.
    auto mem = MemImage::createUninitialized(d);
    if (H5Dread(dataset.get(), nativeType(pixelType), H5S_ALL, H5S_ALL, H5P_DEFAULT,
                mem->rawPointer())
        < 0)
        return makeError(Error::Code::FileFormat,
                         fmt::format("the voxels of frame {} could not be read", name));
    return std::make_shared<SharedImage>(std::move(mem), Eigen::Matrix4d(matrix));
}

}  // namespace

// An HDF5 file of another kind lacks the root group and gives false, as does a file that cannot be
// opened.
bool isImageSetFile(const std::string &path)
{
    quietErrors();
    if (H5Fis_hdf5(path.c_str()) <= 0)
        return false;
    Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    return file.valid() && H5Lexists(file.get(), kRoot, H5P_DEFAULT) > 0;
}

// The pointers in `sets` are dereferenced and must not be null. An error return before the commit
// abandons the temporary.
Utils::Expected<void, Error> write(const std::vector<const SharedImageSet *> &sets,
                                   const std::string &path)
{
    quietErrors();
    // HDF5 opens the file by name: it writes the atomic file's temporary, which replaces the
    // target on commit.
    AtomicFile target(path);
    if (!target.open())
        return makeError(Error::Code::Io, target.error());
    const std::string &temporary = target.temporaryPath();
    {
        // The handles live in a scope of their own so that HDF5 has closed the temporary before
        // the commit moves it.
        Handle file(H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
        Handle root(file.valid()
                        ? H5Gcreate2(file.get(), kRoot, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)
                        : H5I_INVALID_HID);
        if (!root.valid())
            return makeError(Error::Code::Io, fmt::format("Could not create '{}'", path));
        for (size_t s = 0; s < sets.size(); ++s) {
            const SharedImageSet &set = *sets[s];
            Handle group(H5Gcreate2(root.get(), std::to_string(s).c_str(), H5P_DEFAULT, H5P_DEFAULT,
                                    H5P_DEFAULT));
            Properties components("components");
            set.components().configuration(components);
            // The enum value goes through a double to share putDoubles; read casts it back to int.
            const double modality = double(int(set.modality()));
            if (!group.valid() || !putText(group.get(), "name", set.name())
                || !putDoubles(group.get(), "modality", &modality, 1)
                || !putText(group.get(), "components", PropertiesIO::saveToString(components)))
                return makeError(Error::Code::Io, "Could not write the image set record");
            for (int f = 0; f < set.size(); ++f)
                if (auto frame = writeFrame(group.get(), f, *set.get(f)); !frame)
                    return frame;
        }
        // The file says nothing more on a failed flush; the old target stays in place.
        if (H5Fflush(file.get(), H5F_SCOPE_GLOBAL) < 0)
            return makeError(Error::Code::Io, fmt::format("Could not write '{}'", path));
    }
    if (!target.commit())
        return makeError(Error::Code::Io, target.error());
    return {};
}

Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>, Error> read(const std::string &path)
{
    quietErrors();
    std::error_code ec;
    // With `ec` this does not throw; a path that cannot be read is reported through the failed
    // open below.
    const uint64_t fileSize = fs::file_size(path, ec);
    Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    Handle root(file.valid() ? H5Gopen2(file.get(), kRoot, H5P_DEFAULT) : H5I_INVALID_HID);
    if (!root.valid())
        return makeError(Error::Code::FileFormat, fmt::format("'{}' holds no image sets", path));
    std::vector<std::unique_ptr<SharedImageSet>> sets;
    for (int s = 0; H5Lexists(root.get(), std::to_string(s).c_str(), H5P_DEFAULT) > 0; ++s) {
        Handle group(H5Gopen2(root.get(), std::to_string(s).c_str(), H5P_DEFAULT));
        auto set = std::make_unique<SharedImageSet>();
        for (int f = 0; H5Lexists(group.get(), std::to_string(f).c_str(), H5P_DEFAULT) > 0; ++f) {
            auto frame = readFrame(group.get(), f, fileSize);
            // Keeps the frame's error code and puts the set index and path before its message.
            if (!frame)
                return makeError(frame.error().code, fmt::format("Image set {} of '{}': {}", s,
                                                                 path, frame.error().message));
            set->add(std::move(frame).value());
        }
        if (set->empty())
            return makeError(Error::Code::FileFormat,
                             fmt::format("Image set {} of '{}' holds no image", s, path));
        set->setName(getText(group.get(), "name"));
        double modality = 0;
        if (getDoubles(group.get(), "modality", &modality, 1))
            set->setModality(Modality(int(modality)));
        // Text that does not parse is passed over, and the set keeps the component settings it
        // has.
        if (auto components = PropertiesIO::loadFromString(getText(group.get(), "components")))
            set->components().configure(*components);
        // Not stored in the file, so it is set here for each set.
        set->properties().setParam("topDown", true);
        sets.push_back(std::move(set));
    }
    // The root group exists but has no group "0".
    if (sets.empty())
        return makeError(Error::Code::FileFormat, fmt::format("'{}' holds no image sets", path));
    return sets;
}

}  // namespace Quarvex::IO::Hdf5Sets
