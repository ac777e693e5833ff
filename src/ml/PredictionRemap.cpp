#include "ml/PredictionRemap.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace Quarvex::PredictionRemap {
namespace {

bool remapRange(const uint8_t *prediction, uint8_t *labels, std::size_t begin, std::size_t end,
                uint8_t predicted, uint8_t labelValue)
{
    // Branch-free so that the compiler vectorises the pass.
    uint8_t changed = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const uint8_t label = labels[i];
        const uint8_t kept = label == labelValue ? uint8_t(0) : label;
        const uint8_t written = prediction[i] == predicted ? labelValue : kept;
        changed |= uint8_t(written ^ label);
        labels[i] = written;
    }
    return changed != 0;
}

}  // namespace

bool remap(const uint8_t *prediction, uint8_t *labels, std::size_t count, uint8_t predicted,
           uint8_t labelValue, int threads)
{
    // Below this a thread costs more than it saves.
    constexpr std::size_t kMinimumPerThread = std::size_t(1) << 18;
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    const std::size_t blocks = std::max<std::size_t>(
        1, std::min<std::size_t>(std::size_t(threads), count / kMinimumPerThread));
    if (blocks == 1)
        return remapRange(prediction, labels, 0, count, predicted, labelValue);
    // The first `count % blocks` blocks take one element more.
    const auto blockBegin
        = [&](std::size_t b) { return count / blocks * b + std::min(count % blocks, b); };
    // One flag per block, each written by its own thread only.
    std::vector<char> changed(blocks, 0);
    std::vector<std::thread> workers;
    workers.reserve(blocks - 1);
    for (std::size_t b = 1; b < blocks; ++b)
        workers.emplace_back([&, b] {
            changed[b] = remapRange(prediction, labels, blockBegin(b), blockBegin(b + 1), predicted,
                                    labelValue);
        });
    changed[0] = remapRange(prediction, labels, 0, blockBegin(1), predicted, labelValue);
    for (std::thread &worker : workers)
        worker.join();
    return std::find(changed.begin(), changed.end(), char(1)) != changed.end();
}

}  // namespace Quarvex::PredictionRemap
