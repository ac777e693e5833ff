// The only translation unit that includes OpenCV.
#include "Engines.h"

#include <Quarvex/ML/ModelConfig.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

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

    Utils::Expected<Tensor, Error> run(const Tensor &input) override
    {
        if (input.shape.empty() || input.values.size() != input.count())
            return makeError(Error::Code::InvalidInput,
                             "ONNX engine: input does not fit its shape");
        std::vector<int> sizes(input.shape.begin(), input.shape.end());
        // OpenCV does not write through an input blob; the cast only satisfies its constructor.
        const cv::Mat blob(int(sizes.size()), sizes.data(), CV_32F,
                           const_cast<float *>(input.values.data()));
        try {
            m_net.setInput(blob);
            const cv::Mat out = m_net.forward();
            if (out.type() != CV_32F || !out.isContinuous())
                return makeError(Error::Code::Failed, "ONNX engine: unexpected output type");
            Tensor result;
            for (int d = 0; d < out.dims; ++d)
                result.shape.push_back(out.size[d]);
            const float *values = out.ptr<float>();
            result.values.assign(values, values + out.total());
            return result;
        } catch (const cv::Exception &e) {
            return makeError(Error::Code::Failed, std::string("ONNX engine: ") + e.what());
        }
    }

private:
    cv::dnn::Net m_net;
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
