#!/usr/bin/env python3
"""Seeds for the fuzzer, cut from the bundled sample catalogue: make_seeds.py SAMPLE DIR"""
import os
import sys

sample, out = sys.argv[1], sys.argv[2]
data = open(sample, "rb").read()
os.makedirs(out, exist_ok=True)
seeds = {
    "empty": b"",
    "short": data[:850],
    "one-record": data[:851],
    "no-movies": data[:1702],
    "three-movies": data[:851 * 5],
    "with-deleted": data[:851 * 9],
    "trailing-piece": data[:851 * 4 + 100],
    "wrong-tag": data[:851] + data[851:852] + b"rx200" + data[857:851 * 4],
}
for name, seed in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(seed)
