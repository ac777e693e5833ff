#!/usr/bin/env python3
"""Exports the weights of conv3d.onnx (made by make_models.py) as a TorchScript module, so the
inference benchmark can compare the "onnx" and "torch" engines on the same network.

usage: make_torch_model.py CONV3D_ONNX OUTPUT_PT      (needs python3-onnx and python3-torch)
"""
import sys

import onnx
import torch
from onnx import numpy_helper


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    weights = {t.name: torch.from_numpy(numpy_helper.to_array(t).copy())
               for t in onnx.load(sys.argv[1]).graph.initializer}
    features, classes = weights["W1"].shape[0], weights["W2"].shape[0]
    net = torch.nn.Sequential(torch.nn.Conv3d(1, features, 3, padding=1), torch.nn.ReLU(),
                              torch.nn.Conv3d(features, classes, 1))
    with torch.no_grad():
        net[0].weight.copy_(weights["W1"])
        net[0].bias.copy_(weights["B1"])
        net[2].weight.copy_(weights["W2"])
        net[2].bias.copy_(weights["B2"])
    torch.jit.script(net.eval()).save(sys.argv[2])


if __name__ == "__main__":
    main()
