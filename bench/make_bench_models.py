#!/usr/bin/python3
"""Writes random-weight models of realistic size for the page benchmark.

usage: make_bench_models.py <output dir> [--steps N]

  detector.onnx   a single-class YOLO-style detector: 640 x 640 input, about
                  3 million parameters and 8 GFLOPs, output 1 x 5 x 8400
                  (cx, cy, w, h, score). Its raw output is squashed to a few
                  thousandths and added to a fixed table, so every page yields
                  the same 15 text blocks (written to boxes.json, in 640 x 640
                  model space) while the whole network still runs.
  ocr/            an encoder-decoder recogniser: a ViT-base-sized encoder at
                  224 x 224 (12 layers, 768 wide) and a BERT-sized decoder
                  (12 layers, 768 wide, cross attention, 6144 tokens) with
                  tokenizer.json and the configuration files. The decoder adds
                  a bias chosen by the prefix length, so greedy decoding ends
                  after N tokens (default 20).

The weights are random; only the shapes and the amount of work are realistic.
A stamp file records the parameters, so a second run with the same ones does
nothing.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
rng = np.random.default_rng(7)


class Graph:
    """A small graph builder: nodes, initialisers and unique names."""

    def __init__(self):
        self.nodes, self.inits, self.count, self.params, self.macs = [], [], 0, 0, 0

    def name(self, base):
        self.count += 1
        return f"{base}_{self.count}"

    def weight(self, shape, scale=None):
        fan_in = int(np.prod(shape[1:])) if len(shape) > 1 else int(shape[0])
        scale = scale if scale is not None else 1.0 / np.sqrt(max(fan_in, 1))
        array = (rng.standard_normal(shape, dtype=np.float32) * scale).astype(np.float32)
        return self.const(array, count=True)

    def const(self, array, count=False):
        n = self.name("w")
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        if count:
            self.params += int(np.asarray(array).size)
        return n

    def op(self, kind, inputs, **attrs):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def save(self, inputs, outputs, path, name):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.save(model, path)


# ---------------------------------------------------------------- detector

def conv(g, x, cin, cout, k, stride, size):
    """Convolution and SiLU; `size` is the output side, for the work count."""
    w = g.weight([cout, cin, k, k])
    b = g.const(np.zeros(cout, np.float32), count=True)
    g.macs += cin * cout * k * k * size * size
    y = g.op("Conv", [x, w, b], kernel_shape=[k, k], strides=[stride, stride],
             pads=[k // 2] * 4)
    return g.op("Mul", [y, g.op("Sigmoid", [y])])


def c2f(g, x, cin, cout, blocks, size):
    """Split, a chain of residual 3 x 3 pairs, and a 1 x 1 merge of every piece."""
    half = cout // 2
    y = conv(g, x, cin, cout, 1, 1, size)
    first, second = g.name("split_a"), g.name("split_b")
    g.nodes.append(helper.make_node("Split", [y, g.const(np.array([half, half], np.int64))],
                                    [first, second], axis=1))
    pieces, last = [first, second], second
    for _ in range(blocks):
        z = conv(g, conv(g, last, half, half, 3, 1, size), half, half, 3, 1, size)
        last = g.op("Add", [last, z])
        pieces.append(last)
    return conv(g, g.op("Concat", pieces, axis=1), half * (2 + blocks), cout, 1, 1, size)


def upsample(g, x):
    return g.op("Resize", [x, "", g.const(np.array([1, 1, 2, 2], np.float32))], mode="nearest")


def head(g, x, cin, size, box_width, class_width):
    box = conv(g, conv(g, x, cin, box_width, 3, 1, size), box_width, box_width, 3, 1, size)
    box = g.op("Conv", [box, g.weight([4, box_width, 1, 1])])
    cls = conv(g, conv(g, x, cin, class_width, 3, 1, size), class_width, class_width, 3, 1, size)
    cls = g.op("Conv", [cls, g.weight([1, class_width, 1, 1])])
    g.macs += (4 * box_width + class_width) * size * size
    both = g.op("Concat", [box, cls], axis=1)
    return g.op("Reshape", [both, g.const(np.array([1, 5, size * size], np.int64))])


def detector_boxes():
    """15 speech-bubble boxes on a 5 x 3 grid, in model space (cx, cy, w, h)."""
    boxes = []
    for row in range(3):
        for col in range(5):
            cx = 64 + col * 128 + (row % 2) * 12
            cy = 107 + row * 213
            boxes.append([cx, cy, 70 + 6 * ((row + col) % 3), 120 + 10 * ((row * 5 + col) % 4)])
    return boxes


def detector(path, boxes_path):
    g = Graph()
    x = "images"
    x = conv(g, x, 3, 16, 3, 2, 320)
    x = conv(g, x, 16, 32, 3, 2, 160)
    x = c2f(g, x, 32, 32, 1, 160)
    x = conv(g, x, 32, 64, 3, 2, 80)
    p3 = c2f(g, x, 64, 64, 2, 80)
    x = conv(g, p3, 64, 128, 3, 2, 40)
    p4 = c2f(g, x, 128, 128, 2, 40)
    x = conv(g, p4, 128, 256, 3, 2, 20)
    x = c2f(g, x, 256, 256, 1, 20)
    p5 = conv(g, x, 256, 256, 1, 1, 20)
    # Top-down and bottom-up paths.
    n4 = c2f(g, g.op("Concat", [upsample(g, p5), p4], axis=1), 384, 128, 1, 40)
    n3 = c2f(g, g.op("Concat", [upsample(g, n4), p3], axis=1), 192, 64, 1, 80)
    m4 = c2f(g, g.op("Concat", [conv(g, n3, 64, 64, 3, 2, 40), n4], axis=1), 192, 128, 1, 40)
    m5 = c2f(g, g.op("Concat", [conv(g, m4, 128, 128, 3, 2, 20), p5], axis=1), 384, 256, 1, 20)
    raw = g.op("Concat", [head(g, n3, 64, 80, 64, 64), head(g, m4, 128, 40, 64, 64),
                          head(g, m5, 256, 20, 64, 64)], axis=2)
    # The fixed answer: the network's output squashed to +-0.001 plus the table.
    table = np.zeros((1, 5, 8400), np.float32)
    boxes = detector_boxes()
    for i, (cx, cy, w, h) in enumerate(boxes):
        table[0, :, 100 + i * 500] = [cx, cy, w, h, 0.9]
    squashed = g.op("Mul", [g.op("Tanh", [raw]), g.const(np.array(0.001, np.float32))])
    out = g.op("Add", [squashed, g.const(table)])
    g.nodes.append(helper.make_node("Identity", [out], ["output0"]))
    g.save([helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])],
           [helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, 5, 8400])],
           path, "detector")
    with open(boxes_path, "w") as f:
        json.dump(boxes, f)
    return g.params, g.macs


# ---------------------------------------------------------------- recogniser

WIDTH, HEADS, LAYERS, FF = 768, 12, 12, 3072
VOCAB_SIZE, START, END = 6144, 2, 3
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]


def layer_norm(g, x):
    return g.op("LayerNormalization", [x, g.const(np.ones(WIDTH, np.float32), count=True),
                                       g.const(np.zeros(WIDTH, np.float32), count=True)],
                axis=-1, epsilon=1e-12)


def linear(g, x, cin, cout):
    y = g.op("MatMul", [x, g.weight([cin, cout], scale=1.0 / np.sqrt(cin))])
    return g.op("Add", [y, g.const(np.zeros(cout, np.float32), count=True)])


def heads(g, x):
    """[1, L, 768] to [1, 12, L, 64]."""
    y = g.op("Reshape", [x, g.const(np.array([1, -1, HEADS, WIDTH // HEADS], np.int64))])
    return g.op("Transpose", [y], perm=[0, 2, 1, 3])


def attention(g, q_in, kv_in, mask=None):
    q = heads(g, linear(g, q_in, WIDTH, WIDTH))
    k = heads(g, linear(g, kv_in, WIDTH, WIDTH))
    v = heads(g, linear(g, kv_in, WIDTH, WIDTH))
    scores = g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])])
    scores = g.op("Mul", [scores, g.const(np.array(1 / 8.0, np.float32))])
    if mask is not None:
        scores = g.op("Add", [scores, mask])
    context = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    context = g.op("Reshape", [g.op("Transpose", [context], perm=[0, 2, 1, 3]),
                               g.const(np.array([1, -1, WIDTH], np.int64))])
    return linear(g, context, WIDTH, WIDTH)


def gelu(g, x):
    erf = g.op("Erf", [g.op("Mul", [x, g.const(np.array(1 / np.sqrt(2), np.float32))])])
    one_plus = g.op("Add", [erf, g.const(np.array(1.0, np.float32))])
    return g.op("Mul", [g.op("Mul", [x, one_plus]), g.const(np.array(0.5, np.float32))])


def mlp(g, x):
    return linear(g, gelu(g, linear(g, x, WIDTH, FF)), FF, WIDTH)


def encoder(path):
    g = Graph()
    patches = g.op("Conv", ["pixel_values", g.weight([WIDTH, 3, 16, 16]),
                            g.const(np.zeros(WIDTH, np.float32), count=True)],
                   kernel_shape=[16, 16], strides=[16, 16])
    x = g.op("Transpose", [g.op("Reshape", [patches, g.const(np.array([1, WIDTH, 196], np.int64))])],
             perm=[0, 2, 1])
    x = g.op("Concat", [g.weight([1, 1, WIDTH], scale=0.02), x], axis=1)
    x = g.op("Add", [x, g.weight([1, 197, WIDTH], scale=0.02)])
    for _ in range(LAYERS):
        n = layer_norm(g, x)
        x = g.op("Add", [x, attention(g, n, n)])
        x = g.op("Add", [x, mlp(g, layer_norm(g, x))])
    g.nodes.append(helper.make_node("Identity", [layer_norm(g, x)], ["last_hidden_state"]))
    g.save([helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])],
           [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, 197, WIDTH])],
           path, "encoder")
    return g.params


def decoder(path, steps, max_positions=512):
    g = Graph()
    # Prefix length L and the positions 0..L-1.
    length = g.op("Squeeze", [g.op("Gather", [g.op("Shape", ["input_ids"]),
                                              g.const(np.array([1], np.int64))])])
    positions = g.op("Range", [g.const(np.array(0, np.int64)), length,
                               g.const(np.array(1, np.int64))])
    x = g.op("Gather", [g.weight([VOCAB_SIZE, WIDTH], scale=0.02), "input_ids"], axis=0)
    x = g.op("Add", [x, g.op("Gather", [g.weight([max_positions, WIDTH], scale=0.02), positions],
                             axis=0)])
    x = layer_norm(g, x)
    # Causal mask: -inf above the diagonal of the L x L scores.
    upper = np.triu(np.full((max_positions, max_positions), -1e4, np.float32), 1)
    mask = g.op("Gather", [g.const(upper), positions], axis=0)
    mask = g.op("Gather", [mask, positions], axis=1)
    for _ in range(LAYERS):
        x = layer_norm(g, g.op("Add", [x, attention(g, x, x, mask)]))
        x = layer_norm(g, g.op("Add", [x, attention(g, x, "encoder_hidden_states")]))
        x = layer_norm(g, g.op("Add", [x, mlp(g, x)]))
    logits = linear(g, x, WIDTH, VOCAB_SIZE)
    # The end token is out of reach before `steps` tokens and certain from then on;
    # special tokens are never chosen otherwise.
    bias = np.zeros((max_positions, VOCAB_SIZE), np.float32)
    bias[:, :len(SPECIALS)] = -1e4
    bias[steps:, END] = 1e4
    g.nodes.append(helper.make_node(
        "Add", [logits, g.op("Gather", [g.const(bias), positions], axis=0)], ["logits"]))
    g.save([helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "length"]),
            helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT,
                                          [1, 197, WIDTH])],
           [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "length", VOCAB_SIZE])],
           path, "decoder")
    return g.params


def tokenizer():
    # Hiragana, katakana and the commonest ideographs, one character a token.
    chars = [chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30FB)]
    chars += [chr(c) for c in range(0x4E00, 0x4E00 + VOCAB_SIZE - len(SPECIALS) - len(chars))]
    vocab = SPECIALS + chars
    assert len(vocab) == VOCAB_SIZE
    return {
        "version": "1.0",
        "added_tokens": [{"id": i, "content": t, "special": True} for i, t in enumerate(SPECIALS)],
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "vocab": {t: i for i, t in enumerate(vocab)}},
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
    }


def recogniser(folder, steps):
    os.makedirs(folder, exist_ok=True)
    enc = encoder(os.path.join(folder, "encoder_model.onnx"))
    dec = decoder(os.path.join(folder, "decoder_model.onnx"), steps)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer(), f, ensure_ascii=False)
    with open(os.path.join(folder, "preprocessor_config.json"), "w") as f:
        json.dump({"size": {"width": 224, "height": 224}, "resample": 2,
                   "image_mean": [0.5, 0.5, 0.5], "image_std": [0.5, 0.5, 0.5]}, f)
    with open(os.path.join(folder, "generation_config.json"), "w") as f:
        json.dump({"decoder_start_token_id": START, "eos_token_id": END, "max_length": 300}, f)
    return enc, dec


def main():
    out = sys.argv[1]
    steps = int(sys.argv[sys.argv.index("--steps") + 1]) if "--steps" in sys.argv else 20
    stamp_path = os.path.join(out, ".stamp")
    stamp = json.dumps({"version": 1, "steps": steps})
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        return
    os.makedirs(out, exist_ok=True)
    params, macs = detector(os.path.join(out, "detector.onnx"), os.path.join(out, "boxes.json"))
    print(f"detector: {params / 1e6:.1f} M parameters, {2 * macs / 1e9:.1f} GFLOPs at 640 x 640")
    enc, dec = recogniser(os.path.join(out, "ocr"), steps)
    print(f"recogniser: encoder {enc / 1e6:.0f} M, decoder {dec / 1e6:.0f} M parameters, "
          f"{steps} tokens per crop")
    with open(stamp_path, "w") as f:
        f.write(stamp)


main()
