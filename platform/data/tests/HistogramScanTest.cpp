#include <Quarvex/Data/HistogramDataComponent.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/Data/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace Quarvex {
namespace {

/// The statistics as their definitions state them, over the values in index order.
struct Expected
{
    std::pair<double, double> minmax;
    std::vector<int64_t> histogram;
    std::pair<double, double> window;
};

Expected definitions(const std::vector<double> &values, int bins, double lowFrac, double highFrac)
{
    Expected e;
    e.minmax = {*std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end())};
    e.histogram.assign(size_t(bins), 0);
    const double width = e.minmax.second - e.minmax.first;
    for (const double v : values) {
        const int bin = width > 0 ? int((v - e.minmax.first) / width * bins) : 0;
        e.histogram[size_t(std::clamp(bin, 0, bins - 1))]++;
    }
    // Percentiles of the evenly strided samples, at most kMaxSamples of them.
    const size_t n = values.size();
    const size_t stride
        = (n + HistogramDataComponent::kMaxSamples - 1) / HistogramDataComponent::kMaxSamples;
    std::vector<double> samples;
    for (size_t i = 0; i < n; i += stride)
        samples.push_back(values[i]);
    std::sort(samples.begin(), samples.end());
    const auto at
        = [&](double f) { return samples[size_t(std::llround(f * double(samples.size() - 1)))]; };
    e.window = {at(lowFrac), at(highFrac)};
    if (!(e.window.second > e.window.first))
        e.window = {std::nan(""), std::nan("")};
    return e;
}

struct Volume
{
    const char *what;
    /// Makes the frame and hands out its values in index order.
    std::function<std::unique_ptr<SharedImageSet>(std::vector<double> &)> make;
};

template <class T>
std::unique_ptr<SharedImageSet> volumeOf(PixelType type, int w, int h, int s,
                                         std::vector<double> &out,
                                         const std::function<T(std::mt19937 &, size_t)> &value)
{
    auto mem = TypedImage<T>::zeros(ImageDescriptor(type, w, h, s));
    std::mt19937 random(7);
    T *p = mem->pointer();
    out.resize(mem->elements());
    for (size_t i = 0; i < mem->elements(); ++i) {
        p[i] = value(random, i);
        out[i] = double(p[i]);
    }
    return std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(std::move(mem)));
}

// The value statistics of an image (its range, its histogram, the automatic window's
// percentiles of strided samples) are what their definitions give for every element type, also
// for volumes of more voxels than the window samples and for the full range of a type.
TEST(HistogramScanTest, StatisticsFollowTheirDefinitionsForEveryElementType)
{
    // More voxels than kMaxSamples: the window takes every second one.
    constexpr int kW = 128, kH = 128, kS = 70;
    const Volume volumes[] = {
        {"ct_like_int16",
         [](std::vector<double> &v) {
             return volumeOf<int16_t>(
                 PixelType::Int16, kW, kH, kS, v, [](std::mt19937 &r, size_t i) {
                     // Air, tissue and a few bright voxels, as a CT has.
                     const int body = int(i % 997) < 600 ? -100 + int(r() % 200) : -1000;
                     return int16_t(i % 5003 == 0 ? 3000 : body + int(r() % 31) - 15);
                 });
         }},
        {"int16_full_range",
         [](std::vector<double> &v) {
             return volumeOf<int16_t>(PixelType::Int16, kW, kH, kS, v, [](std::mt19937 &r, size_t) {
                 return int16_t(int(r() % 65536) - 32768);
             });
         }},
        {"uint16",
         [](std::vector<double> &v) {
             return volumeOf<uint16_t>(
                 PixelType::UInt16, kW, kH, kS, v,
                 [](std::mt19937 &r, size_t) { return uint16_t(r() % 4096); });
         }},
        {"uint8_labels",
         [](std::vector<double> &v) {
             return volumeOf<uint8_t>(
                 PixelType::UInt8, kW, kH, kS, v,
                 [](std::mt19937 &r, size_t i) { return uint8_t(i % 7 == 0 ? r() % 4 : 0); });
         }},
        {"int8",
         [](std::vector<double> &v) {
             return volumeOf<int8_t>(PixelType::Int8, kW, kH, kS, v, [](std::mt19937 &r, size_t) {
                 return int8_t(int(r() % 256) - 128);
             });
         }},
        {"int32",
         [](std::vector<double> &v) {
             return volumeOf<int32_t>(PixelType::Int32, kW, kH, 8, v, [](std::mt19937 &r, size_t) {
                 return int32_t(r() % 200000) - 100000;
             });
         }},
        {"float",
         [](std::vector<double> &v) {
             return volumeOf<float>(PixelType::Float, kW, kH, 8, v, [](std::mt19937 &r, size_t) {
                 return float(r() % 100000) / 7.0f - 3000.0f;
             });
         }},
    };
    for (const Volume &volume : volumes) {
        SCOPED_TRACE(volume.what);
        std::vector<double> values;
        const std::unique_ptr<SharedImageSet> set = volume.make(values);
        for (const int bins : {1, 7, 256}) {
            SCOPED_TRACE(bins);
            const Expected expected = definitions(values, bins, 0.001, 0.999);
            const HistogramDataComponent statistics(set.get());
            EXPECT_EQ(statistics.minmax(), expected.minmax);
            EXPECT_EQ(statistics.histogram(-1, bins), expected.histogram);
            const auto window = statistics.computeAutoWindowing(0.001, 0.999, -1, false);
            EXPECT_EQ(window.first, expected.window.first);
            EXPECT_EQ(window.second, expected.window.second);
        }
        // The extreme fractions are the sampled range.
        const Expected whole = definitions(values, 1, 0.0, 1.0);
        EXPECT_EQ(HistogramDataComponent(set.get()).computeAutoWindowing(0.0, 1.0, -1, false),
                  whole.window);
    }
}

// A constant volume has a range of one value, one filled bin, and no automatic window.
TEST(HistogramScanTest, AConstantVolumeHasNoWindow)
{
    for (const int16_t value : {int16_t(-32768), int16_t(0), int16_t(32767)}) {
        SCOPED_TRACE(value);
        auto mem = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Int16, 64, 64, 300));
        mem->fill(value);
        const SharedImageSet set(std::make_shared<SharedImage>(std::move(mem)));
        const HistogramDataComponent statistics(&set);
        EXPECT_EQ(statistics.minmax(), std::make_pair(double(value), double(value)));
        EXPECT_EQ(statistics.histogram(-1, 4), (std::vector<int64_t>{64 * 64 * 300, 0, 0, 0}));
        const auto window = statistics.computeAutoWindowing(0.001, 0.999);
        EXPECT_TRUE(std::isnan(window.first));
        EXPECT_TRUE(std::isnan(window.second));
    }
}

}  // namespace
}  // namespace Quarvex
