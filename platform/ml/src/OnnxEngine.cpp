// The only translation unit that includes OpenCV.
#include "Engines.h"

#include <Quarvex/ML/ModelConfig.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>

namespace Quarvex::ML::detail {
namespace {

/// An ONNX network run by OpenCV's dnn module on the CPU.
class OnnxEngine final : public Engine
{
public:
    explicit OnnxEngine(cv::dnn::Net net)
        : m_net(std::move(net))
    {
    }

    std::string name() const override { return "onnx"; }

    Utils::Expected<TensorView, Error> run(const TensorView &input) override
    {
        if (input.shape.empty() || !input.values || input.count() == 0)
            return makeError(Error::Code::InvalidInput,
                             "ONNX engine: input does not fit its shape");
        std::vector<int> sizes(input.shape.begin(), input.shape.end());
        // OpenCV does not write through an input blob; the cast only satisfies its constructor.
        const cv::Mat blob(int(sizes.size()), sizes.data(), CV_32F,
                           const_cast<float *>(input.values));
        try {
            // The last output is let go first, so the network may reuse or resize its blobs.
            m_output.release();
            m_net.setInput(blob);
            // forward() hands out the network's own output blob, which it reuses from run to
            // run: the result is a view of it, not a copy.
            m_output = m_net.forward();
            if (m_output.type() != CV_32F || !m_output.isContinuous())
                return makeError(Error::Code::Failed, "ONNX engine: unexpected output type");
            TensorView result;
            for (int d = 0; d < m_output.dims; ++d)
                result.shape.push_back(m_output.size[d]);
            result.values = m_output.ptr<float>();
            return result;
        } catch (const cv::Exception &e) {
            m_output.release();
            return makeError(Error::Code::Failed, std::string("ONNX engine: ") + e.what());
        }
    }

    void forEachPart(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)> &body) override
    {
        if (count == 0)
            return;
        // As many parts as the network's layers run on (OpenCV's thread count), fewer when the
        // work is small: cv::parallel_for_ then runs them in the same pool as forward().
        const int threads = cv::getNumThreads();
        const std::size_t parts = std::min<std::size_t>(threads > 1 ? std::size_t(threads) : 1,
                                                        std::max<std::size_t>(1, count / grain));
        if (parts <= 1) {
            body(0, count);
            return;
        }
        cv::parallel_for_(
            cv::Range(0, int(parts)),
            [&](const cv::Range &range) {
                for (int part = range.start; part < range.end; ++part)
                    body(count * std::size_t(part) / parts, count * std::size_t(part + 1) / parts);
            },
            double(parts));
    }

private:
    cv::dnn::Net m_net;
    cv::Mat m_output;  // the last run's output (shares the network's blob)
};

}  // namespace

Utils::Expected<std::unique_ptr<Engine>, Error> createOnnxEngine(const ModelConfig &,
                                                                 ByteBufferView modelBytes)
{
    if (modelBytes.size() == 0)
        return makeError(Error::Code::InvalidInput, "The ONNX model file is empty");
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(
            reinterpret_cast<const char *>(modelBytes.data()), modelBytes.size());
        if (net.empty())
            return makeError(Error::Code::FileFormat, "The ONNX model could not be read");
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        return std::unique_ptr<Engine>(new OnnxEngine(std::move(net)));
    } catch (const cv::Exception &e) {
        return makeError(Error::Code::FileFormat,
                         std::string("The ONNX model could not be read: ") + e.what());
    }
}

}  // namespace Quarvex::ML::detail
