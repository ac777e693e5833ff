#!/usr/bin/env python3
"""Writes the tiny ONNX segmentation models the tests and benchmarks run.

usage: make_models.py OUTPUT_FOLDER

threshold2d.onnx  input "image" [1, 1, H, W] -> class scores [1, 3, H, W]
threshold3d.onnx  input "image" [1, 1, D, H, W] -> class scores [1, 3, D, H, W]
    A 1x1 convolution whose scores k*x - (t_1 + ... + t_k) rise by x - t_k from class k - 1 to
    class k, so the argmax is the number of thresholds (100, 200) that x exceeds: the same labels
    as the builtin engine with thresholds [100, 200] away from the thresholds themselves.
conv3d.onnx       input "image" [1, 1, D, H, W] -> class scores [1, 3, D, H, W]
    A small 3D network (3x3x3 convolution to 8 features, ReLU, 1x1x1 convolution to 3 classes)
    with fixed pseudo-random weights, for the inference benchmark.
"""
import os
import random
import sys

from onnx import TensorProto, checker, helper, save

THRESHOLDS = [100.0, 200.0]


def threshold_model(dims):
    spatial = ["d", "h", "w"][-dims:]
    classes = len(THRESHOLDS) + 1
    weights = [float(k) for k in range(classes)]
    biases = [-sum(THRESHOLDS[:k]) for k in range(classes)]
    w = helper.make_tensor("W", TensorProto.FLOAT, [classes, 1] + [1] * dims, weights)
    b = helper.make_tensor("B", TensorProto.FLOAT, [classes], biases)
    conv = helper.make_node("Conv", ["image", "W", "B"], ["scores"], kernel_shape=[1] * dims)
    return graph_model([conv], [w, b], spatial, classes, "threshold%dd" % dims)


def conv3d_model():
    rng = random.Random(38)
    features, classes = 8, 3
    w1 = [rng.uniform(-0.2, 0.2) for _ in range(features * 27)]
    b1 = [rng.uniform(-0.1, 0.1) for _ in range(features)]
    w2 = [rng.uniform(-1.0, 1.0) for _ in range(classes * features)]
    b2 = [0.0] * classes
    inits = [
        helper.make_tensor("W1", TensorProto.FLOAT, [features, 1, 3, 3, 3], w1),
        helper.make_tensor("B1", TensorProto.FLOAT, [features], b1),
        helper.make_tensor("W2", TensorProto.FLOAT, [classes, features, 1, 1, 1], w2),
        helper.make_tensor("B2", TensorProto.FLOAT, [classes], b2),
    ]
    nodes = [
        helper.make_node("Conv", ["image", "W1", "B1"], ["f"], kernel_shape=[3, 3, 3],
                         pads=[1, 1, 1, 1, 1, 1]),
        helper.make_node("Relu", ["f"], ["r"]),
        helper.make_node("Conv", ["r", "W2", "B2"], ["scores"], kernel_shape=[1, 1, 1]),
    ]
    return graph_model(nodes, inits, ["d", "h", "w"], classes, "conv3d")


def graph_model(nodes, initializers, spatial, classes, name):
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 1] + spatial)
    scores = helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, classes] + spatial)
    graph = helper.make_graph(nodes, name, [image], [scores], initializers)
    model = helper.make_model(graph, producer_name="vindra-tests",
                              opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for file_name, model in [("threshold2d.onnx", threshold_model(2)),
                             ("threshold3d.onnx", threshold_model(3)),
                             ("conv3d.onnx", conv3d_model())]:
        # Written under a temporary name first, so a failed run leaves no half file.
        target = os.path.join(out, file_name)
        save(model, target + ".tmp")
        os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
