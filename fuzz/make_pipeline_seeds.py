#!/usr/bin/env python3
"""Writes the seed corpus of pipeline_fuzz (fuzz/corpus/pipeline) in its input format."""
import os

OPTIONS = ["-g", "-m", "-b", "-h", "-s", "-B", "-S", "-X", "-Y", "-w", "-v", "-G", "-H", "-l", "-L"]
CODE = {"A": 0, "C": 1, "G": 2, "U": 3}


def seed(seqs, num_seeds=1, opts=None, flags=0, tail=b""):
    """opts maps an option to (selector, value bytes): 4 small, 5 zero, 6 negative, 7 extreme."""
    opts = opts or {}
    out = bytearray([num_seeds - 1])
    for name in OPTIONS:
        selector, values = opts.get(name, (0, []))
        out.append(selector)
        out.extend(values)
    out.append(flags)
    out.append(len(seqs))
    for s in seqs:
        out.append(len(s))
        out.extend(CODE[c] for c in s)
    return bytes(out) + tail


FIXTURE = ["GCAUGC", "GCAUGC"]
TRNA = [
    "GAGAAUAUUGUUUAAUGGUAAAACAGUUGCCUUUUAAGCAUCCCAUGUUUGGUUCGAUUC",
    "AGGGCUAUAGCUCAGCGGUAGAGCGCCUCGUUUACACCGAGAAUGUCUACGGUUCAAAUC",
    "GCCUUGAAAGCUCAACAACUAGAGCUUUGGUCUUGUAAACCAGGAGAGAGGGUAAACUCC",
]
INTERIOR = [
    "ACAGGACUCACAACAGCCGAAAGGCAACACAACAACGAGUCCAACA",
    "CAAGGACUCAACACAGCCGAAAGGCACAACAACACACGAGUCCACAA",
    "ACAGGACUCCAACAAGCCGAAAGGCAACAACCACAACGAGUCCAAC",
    "AACGGACUCACACAAGCCGAAAGGCACACAACAACACGAGUCCAAAC",
]

SEEDS = {
    # Six residues with -s 0: a conserved stack whose strands cross (5-3,6-4).
    "crossing_s0": seed(FIXTURE, opts={"-s": (5, [])}),
    "crossing_h0_s-2": seed(FIXTURE, opts={"-h": (5, []), "-s": (6, [1])}),
    "crossing_s-1": seed(FIXTURE, opts={"-s": (6, [0])}),
    "crossing_s0_G-3": seed(FIXTURE, opts={"-s": (5, []), "-G": (6, [2])}),
    "trna_defaults": seed(TRNA, num_seeds=3),
    "interior_refined": seed(INTERIOR, num_seeds=2, opts={"-B": (4, [5]), "-S": (4, [2])}),
    "extreme_band_gaps": seed(TRNA[:2], num_seeds=2,
                              opts={"-b": (7, [3]), "-G": (7, [1]), "-H": (7, [0])}),
    "weights_and_perc": seed(INTERIOR[:3], num_seeds=2,
                             opts={"-m": (4, [50]), "-w": (7, [4]), "-v": (6, [30])}, flags=1),
    "damaged_loop": seed(FIXTURE, flags=2, tail=bytes([1, 2, 0, 40])),
    "damaged_stack_list": seed(INTERIOR[:2], num_seeds=1, flags=4,
                               tail=bytes([2, 0, 0, 5, 55, 2, 0, 30, 6, 1, 2, 3, 4, 5, 6])),
    "one_sequence": seed(TRNA[:1]),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "pipeline")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
