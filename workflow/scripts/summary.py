#!/usr/bin/env python3
"""Writes the workflow's summary table: one row per family with its number of sequences,
their mean length, the conserved stacks mireval found, its score, and the wall time and
peak memory of the mireval run. Python 3 standard library only."""
import argparse
import csv
import re
import sys

COLUMNS = [
    "family",
    "sequences",
    "mean_length",
    "conserved_stacks",
    "score",
    "wall_time_s",
    "peak_memory_mb",
]


def sequence_lengths(path):
    """Residues per sequence as mireval counts them: a '>' line starts a sequence, '#'
    lines are comments, every letter of the other lines is a residue, and lines before
    the first header are ignored."""
    lengths = []
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("latin-1")
            if line.startswith(">"):
                lengths.append(0)
            elif line.startswith("#") or not lengths:
                continue
            else:
                lengths[-1] += sum(1 for c in line if c.isascii() and c.isalpha())
    return lengths


def run_result(log_path):
    """(sequences, score, conserved stacks) from mireval's progress lines."""
    sequences = score = stacks = None
    with open(log_path, encoding="latin-1") as f:
        for line in f:
            m = re.match(r"num_seq = (\d+)$", line.rstrip("\n"))
            if m and sequences is None:
                sequences = int(m.group(1))
            m = re.match(r"Score: (\S+) num_pair (\d+)$", line.rstrip("\n"))
            if m:
                score, stacks = m.group(1), int(m.group(2))
    if sequences is None or score is None:
        sys.exit(f"summary: {log_path} does not end like a finished mireval run")
    return sequences, score, stacks


def measured(time_path, benchmark_path):
    """(wall seconds, peak memory in MB): from /usr/bin/time's "%e\\t%M" line when there is
    one, else from Snakemake's benchmark file (sampled, so short runs may show NA)."""
    try:
        with open(time_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    seconds, kib = float(parts[0]), int(parts[1])
                    return f"{seconds:.2f}", f"{kib / 1024:.1f}"
    except (OSError, ValueError):
        pass
    try:
        with open(benchmark_path) as f:
            row = next(csv.DictReader(f, delimiter="\t"))
        seconds = f"{float(row['s']):.2f}"
        try:
            rss = f"{float(row['max_rss']):.1f}"
        except (KeyError, ValueError):
            rss = "NA"
        return seconds, rss
    except (OSError, StopIteration, KeyError, ValueError):
        return "NA", "NA"


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--out", required=True)
    for name in ("families", "seqs", "logs", "times", "benchmarks"):
        p.add_argument("--" + name, nargs="+", required=True)
    a = p.parse_args()
    n = len(a.families)
    if not all(len(x) == n for x in (a.seqs, a.logs, a.times, a.benchmarks)):
        sys.exit("summary: one sequence file, log, time and benchmark file per family")
    rows = []
    for family, seqs, log, time, bench in zip(a.families, a.seqs, a.logs, a.times, a.benchmarks):
        lengths = sequence_lengths(seqs)
        sequences, score, stacks = run_result(log)
        mean = f"{sum(lengths) / len(lengths):.1f}" if lengths else "0.0"
        wall, peak = measured(time, bench)
        rows.append([family, str(sequences), mean, str(stacks), score, wall, peak])
    with open(a.out, "w") as f:
        f.write("\t".join(COLUMNS) + "\n")
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
