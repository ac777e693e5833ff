/*
 * Implements the steps of the "Base" factory, from thresholding to file loading. In each class
 * createCompatible() tests a data list and creates the algorithm on request, while compute()
 * reports through the status and, on success, leaves its result in m_output. The image steps make
 * a new set or work on a clone instead of changing their input. A static object enters the classes
 * into the factory when the program or library loads.
 */
#include <Quarvex/Algorithm/FactoryRegistry.h>
#include <Quarvex/Core/Log.h>
#include <Quarvex/Core/Parameter.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>
#include <Quarvex/Framework/BaseAlgorithms.h>
#include <Quarvex/IO/FileLoader.h>
#include <Quarvex/Imaging/BasicImageProcessing.h>
#include <Quarvex/Imaging/MorphologicalOperationsAlgorithm.h>
#include <Quarvex/Imaging/ReplaceValuesAlgorithm.h>
#include <Quarvex/Seg/LabelMapCompatibility.h>

#include <Eigen/Core>

#include <mutex>

namespace Quarvex::BaseAlgorithms {

namespace {

// Algorithms on exactly one image set.
template <class T> bool createOnOneImage(const DataList &data, Algorithm **out)
{
    // Both sizes count: an image set next to other data gives one image but two entries, and is
    // refused. So is a set without images.
    const auto images = data.getImages();
    if (data.size() != 1 || images.size() != 1 || images[0]->empty())
        return false;
    // A null `out` asks only whether the data fit; otherwise the caller receives a raw pointer
    // that it has to own.
    if (out)
        *out = new T(*images[0]);
    return true;
}

template <class T> bool createWithoutData(const DataList &data, Algorithm **out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new T;
    return true;
}

// Base of the steps on one image set. It keeps only a reference, so the set has to outlive the
// algorithm.
class ImageAlgorithm : public Algorithm
{
public:
    explicit ImageAlgorithm(SharedImageSet &input)
        : m_input(input)
    {
    }

protected:
    // Runs an imaging algorithm that makes a new set, and takes that set as the output.
    void runImaging(Algorithm &algorithm)
    {
        algorithm.setProgress(progress());
        algorithm.compute();
        OwningDataList result = algorithm.takeOutput();
        // An empty result counts as an error even when the nested status is Success, so Success
        // here means that there is output.
        if (algorithm.status() != Success || result.empty()) {
            setStatus(Error);
            return;
        }
        m_output = std::move(result);
        setStatus(Success);
    }

    SharedImageSet &m_input;
};

class ThresholdAlgorithm final : public ImageAlgorithm
{
public:
    using ImageAlgorithm::ImageAlgorithm;
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createOnOneImage<ThresholdAlgorithm>(data, out);
    }

    void compute() override
    {
        setStatus(Running);
        std::unique_ptr<SharedImageSet> labels = Seg::createCompatibleLabelMap(m_input);
        // The label pixels are 8 bit, so the value is limited first: 300 is written as 255 and -4
        // as 0. The cast below alone would wrap 300 to 44.
        const int value = std::clamp(m_value.value(), 0, 255);
        for (int f = 0; f < m_input.size(); ++f) {
            const MemImage *in = m_input.mem(f);
            auto *out = labels->mem(f)->as<uint8_t>();
            if (!in || !out) {
                setStatus(Error);
                return;
            }
            const ImageDescriptor &d = in->descriptor();
            const std::size_t voxels = std::size_t(d.width) * d.height * d.slices;
            uint8_t *target = out->pointer();
            for (std::size_t v = 0; v < voxels; ++v) {
                // The index steps by d.channels, so only the first channel is tested: with 3
                // channels, voxel 5 reads element 15. The bounds apply to original values and are
                // both inclusive, so the defaults 0 and 1 mark 0.0 and 1.0 but not 1.5. A lower
                // bound above the upper marks nothing.
                const double original = d.toOriginal(in->valueAtIndex(v * d.channels));
                target[v] = original >= m_lower.value() && original <= m_upper.value()
                                ? uint8_t(value)
                                : uint8_t(0);
            }
            // The pixels were written through a raw pointer, so the image has to be told that its
            // memory changed.
            labels->get(f)->setDirtyMem();
        }
        labels->setName(m_input.name() + " thresholded");
        m_output.add(std::move(labels));
        setStatus(Success);
    }

private:
    Parameter<double> m_lower{"lower", 0.0, this};
    Parameter<double> m_upper{"upper", 1.0, this};
    Parameter<int> m_value{"value", 1, this};
};

class CopyAlgorithm final : public ImageAlgorithm
{
public:
    using ImageAlgorithm::ImageAlgorithm;
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createOnOneImage<CopyAlgorithm>(data, out);
    }
    void compute() override
    {
        m_output.add(m_input.clone());
        setStatus(Success);
    }
};

class CropAlgorithm final : public ImageAlgorithm
{
public:
    using ImageAlgorithm::ImageAlgorithm;
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createOnOneImage<CropAlgorithm>(data, out);
    }
    void compute() override
    {
        BasicImageProcessing crop(&m_input);
        crop.setMode(BasicImageProcessing::Crop);
        // runImaging() collects the result from the nested algorithm's output, so a new set is
        // needed instead of a crop in place.
        crop.setCreateNew(true);
        crop.setCropParams(m_lower, m_upper);
        runImaging(crop);
    }

private:
    Parameter<Eigen::Vector3i> m_lower{"cropLower", Eigen::Vector3i::Zero(), this};
    Parameter<Eigen::Vector3i> m_upper{"cropUpper", Eigen::Vector3i::Zero(), this};
};

class MorphologyAlgorithm final : public ImageAlgorithm
{
public:
    using ImageAlgorithm::ImageAlgorithm;
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createOnOneImage<MorphologyAlgorithm>(data, out);
    }
    void compute() override
    {
        MorphologicalOperationsAlgorithm morphology(&m_input);
        morphology.setInPlace(false);
        morphology.setOpMode(MorphologicalOperationsAlgorithm::OperationMode(m_mode.value()));
        morphology.setOpSize(m_size);
        runImaging(morphology);
    }

private:
    Parameter<int> m_mode{"opMode", 0, this};
    Parameter<int> m_size{"opSize", 1, this};
};

class ReplaceValuesStep final : public ImageAlgorithm
{
public:
    using ImageAlgorithm::ImageAlgorithm;
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createOnOneImage<ReplaceValuesStep>(data, out);
    }
    void compute() override
    {
        setStatus(Running);
        const std::vector<int> &sources = m_sources.value();
        const std::vector<int> &targets = m_targets.value();
        // The lists are read in pairs, sources[i] to targets[i], so unequal lengths leave a value
        // without a partner.
        if (sources.size() != targets.size()) {
            QVX_LOG_ERROR("BaseAlgorithms", "ReplaceValues: {} sources but {} targets",
                          sources.size(), targets.size());
            setStatus(Error);
            return;
        }
        std::vector<uint16_t> from, to;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Held to the 16 bit range before the cast: -3 becomes 0 and 70000 becomes 65535,
            // where a plain cast would give 65533 and 4464.
            from.push_back(uint16_t(std::clamp(sources[i], 0, 65535)));
            to.push_back(uint16_t(std::clamp(targets[i], 0, 65535)));
        }
        // The replacement edits the set it is given, hence the clone, which becomes the output
        // only after success.
        std::unique_ptr<SharedImageSet> copy = m_input.clone();
        ReplaceValuesAlgorithm replace(copy.get());
        replace.setReplaceValues(std::move(from), std::move(to));
        replace.compute();
        if (replace.status() != Success) {
            setStatus(Error);
            return;
        }
        m_output.add(std::move(copy));
        setStatus(Success);
    }

private:
    Parameter<std::vector<int>> m_sources{"sources", {}, this};
    Parameter<std::vector<int>> m_targets{"targets", {}, this};
};

class LoadFileAlgorithm final : public Algorithm
{
public:
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createWithoutData<LoadFileAlgorithm>(data, out);
    }
    void compute() override
    {
        setStatus(Running);
        // An unset location gives IncompleteInput, which sets it apart from a file that fails to
        // load.
        if (m_location.value().empty()) {
            setStatus(IncompleteInput);
            return;
        }
        IO::FileLoader loader;
        if (!loader.load(Filesystem::Path(m_location.value()), 0, progress())) {
            QVX_LOG_ERROR("BaseAlgorithms", "LoadFile: could not load {}: {}", m_location.value(),
                          loader.statusText());
            setStatus(Error);
            return;
        }
        m_output = loader.takeOutput();
        // A load that succeeds but yields no data still counts as an error.
        setStatus(m_output.empty() ? Error : Success);
    }

private:
    Parameter<std::string> m_location{"location", "", this};
};

// Accepts only an empty data list and ends each run with Error, so a workspace step that executes
// it stops the run.
class FailAlgorithm final : public Algorithm
{
public:
    static bool createCompatible(const DataList &data, Algorithm **out)
    {
        return createWithoutData<FailAlgorithm>(data, out);
    }
    void compute() override { setStatus(Error); }
};

struct Registrar
{
    Registrar() { registerBaseAlgorithms(); }
};
const Registrar g_registrar;

}  // namespace

void registerBaseAlgorithms()
{
    // May be called repeatedly and from several threads: only the first call registers, and calls
    // that overlap it wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] {
        AlgorithmFactory &factory = FactoryRegistry::get().factory("Base");
        // The second text holds a category and a name, split by ';'. Workspace steps are stored
        // under the name part, so changing it here keeps saved steps without an "id" param from
        // being found.
        factory.registerAlgorithm<ThresholdAlgorithm>("Threshold", "Base;Threshold");
        factory.registerAlgorithm<CopyAlgorithm>("Copy", "Base;Copy");
        factory.registerAlgorithm<CropAlgorithm>("Crop", "Base;Crop");
        factory.registerAlgorithm<MorphologyAlgorithm>("Morphology", "Base;Morphology");
        factory.registerAlgorithm<ReplaceValuesStep>("ReplaceValues", "Base;ReplaceValues");
        factory.registerAlgorithm<LoadFileAlgorithm>("LoadFile", "Base;LoadFile");
        factory.registerAlgorithm<FailAlgorithm>("Fail", "Base;Fail", AlgorithmFactory::Hidden);
    });
}

}  // namespace Quarvex::BaseAlgorithms
