#!/usr/bin/env python3
"""Benchmark helpers for bench/run.sh: accuracy scoring, scaling sets, tables and fits.

Standard library only.  Sub-commands:
  score PRED REF                 pooled pair counts of one set, as JSON
  timev FILE                     wall seconds and peak KB from a /usr/bin/time -v log
  make-count-set FA N SEED OUT   N sequences of FA, topped up with seeded point mutants
  seqstats FA                    number of sequences and mean length, as JSON
  set-record NAME FA REF SEEDS DIR STATUS STATUS1 BSTATUS BSTATUS1
                                 one table record (JSON) of a set's finished runs
  scaling-record AXIS TAG FA SEEDS STATUS DIR  one scaling record (JSON)
  table RUNS.jsonl OUTDIR META                 table.tsv and table.md
  work T1.json TALL.json OUT.md META           work.md from two alignRNAstacks_band_bench runs
  scaling RUNS.jsonl OUTDIR META               scaling.tsv, scaling.md, gnuplot data files
  profile SELF.txt INCL.txt OUT.md META SET SEEDS  profile.md from callgrind_annotate output
  readme OUT.md META ARGS                      results/README.md
"""

import json
import math
import random
import re
import sys
from pathlib import Path

BRACKETS = {"(": ")", "[": "]", "{": "}", "<": ">"}
CLOSERS = {v: k for k, v in BRACKETS.items()}
BASES = "ACGU"


def read_fasta(path):
    """(name, residues) pairs of a '>name' sequence file, residues joined and upper-cased."""
    seqs, name, parts = [], None, []
    for line in Path(path).read_text().splitlines():
        line = line.strip()
        if line.startswith(">"):
            if name is not None:
                seqs.append((name, "".join(parts).upper()))
            name, parts = line[1:].split()[0] if line[1:].split() else "", []
        elif name is not None and line:
            parts.append(line)
    if name is not None:
        seqs.append((name, "".join(parts).upper()))
    return seqs


def write_fasta(path, seqs):
    """Writes (name, residues) pairs in lines of 60 residues."""
    with open(path, "w") as out:
        for name, res in seqs:
            out.write(f">{name}\n")
            for p in range(0, len(res), 60):
                out.write(res[p:p + 60] + "\n")


def read_two_line(path):
    """(residues, structure) pairs of a file holding a residue line then a structure line."""
    lines = [l.rstrip("\r\n") for l in Path(path).read_text().splitlines()]
    lines = [l for l in lines if l.strip()]
    if len(lines) % 2:
        raise SystemExit(f"{path}: odd number of non-empty lines")
    return [(lines[k], lines[k + 1]) for k in range(0, len(lines), 2)]


def pairs_of(structure):
    """Set of 1-based pairs (i, j), i < j, of a dot-bracket line; each bracket type on its own."""
    open_at = {b: [] for b in BRACKETS}
    pairs = set()
    for pos, ch in enumerate(structure, start=1):
        if ch in BRACKETS:
            open_at[ch].append(pos)
        elif ch in CLOSERS:
            stack = open_at[CLOSERS[ch]]
            if not stack:
                raise ValueError(f"unbalanced '{ch}' at {pos}")
            pairs.add((stack.pop(), pos))
    for b, stack in open_at.items():
        if stack:
            raise ValueError(f"unbalanced '{b}' at {stack[-1]}")
    return pairs


def slipped(pair, others):
    """True when pair, or a pair one position off on one side, is in others."""
    i, j = pair
    return any(p in others for p in ((i, j), (i - 1, j), (i + 1, j), (i, j - 1), (i, j + 1)))


def score_set(pred_path, ref_path):
    """Pooled counts of a prediction file against its reference, sequence by sequence."""
    pred, ref = read_two_line(pred_path), read_two_line(ref_path)
    if len(pred) != len(ref):
        raise SystemExit(f"{pred_path}: {len(pred)} sequences, reference has {len(ref)}")
    c = {"ref": 0, "pred": 0, "tp": 0, "ref_found_slip": 0, "pred_ok_slip": 0, "pk_pred": 0}
    for k, ((pres, pstr), (rres, rstr)) in enumerate(zip(pred, ref)):
        if pres != rres:
            raise SystemExit(f"{pred_path}: residue line {k + 1} differs from the reference")
        if len(pstr) != len(pres) or len(rstr) != len(rres):
            raise SystemExit(f"{pred_path}: structure line {k + 1} has the wrong length")
        p, r = pairs_of(pstr), pairs_of(rstr)
        c["ref"] += len(r)
        c["pred"] += len(p)
        c["tp"] += len(p & r)
        c["ref_found_slip"] += sum(1 for x in r if slipped(x, p))
        c["pred_ok_slip"] += sum(1 for x in p if slipped(x, r))
        c["pk_pred"] += sum(1 for ch in pstr if ch in "[{<")
    return c


def metrics(c):
    """Sensitivity, PPV and F1, exact and with one-position slippage, from pooled counts."""
    def ratio(a, b):
        return a / b if b else 0.0

    def f1(s, p):
        return 2 * s * p / (s + p) if s + p else 0.0

    sens, ppv = ratio(c["tp"], c["ref"]), ratio(c["tp"], c["pred"])
    ssens, sppv = ratio(c["ref_found_slip"], c["ref"]), ratio(c["pred_ok_slip"], c["pred"])
    return {"sens": sens, "ppv": ppv, "f1": f1(sens, ppv),
            "sens_slip": ssens, "ppv_slip": sppv, "f1_slip": f1(ssens, sppv)}


def parse_timev(path):
    """Wall seconds, peak resident KB and exit status from a /usr/bin/time -v log."""
    text = Path(path).read_text(errors="replace")
    wall = peak = None
    status = 0
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", text)
    if m:
        secs = 0.0
        for part in m.group(1).split(":"):
            secs = secs * 60 + float(part)
        wall = secs
    cpu = 0.0
    for field in ("User time", "System time"):
        m = re.search(field + r" \(seconds\): ([\d.]+)", text)
        if m:
            cpu += float(m.group(1))
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    if m:
        peak = int(m.group(1))
    m = re.search(r"Exit status: (\d+)", text)
    if m:
        status = int(m.group(1))
    m = re.search(r"Command terminated by signal (\d+)", text)
    if m:
        status = 128 + int(m.group(1))
    return {"wall_s": wall, "cpu_s": cpu, "peak_kb": peak, "status": status}


def mutate(res, rng, rate):
    """Copy of res with each position, with probability rate, changed to another base."""
    out = []
    for ch in res:
        if rng.random() < rate:
            out.append(rng.choice([b for b in BASES if b != ch]))
        else:
            out.append(ch)
    return "".join(out)


def make_count_set(fa, n, seed, out):
    """The first n sequences of fa; past its size, 10%-substitution mutants of its members
    in turn (mutant k from member k mod size, generator seeded with seed + k)."""
    base = read_fasta(fa)
    seqs = list(base[:n])
    k = len(seqs)
    while len(seqs) < n:
        name, res = base[k % len(base)]
        rng = random.Random(seed + k)
        seqs.append((f"{name}_mut{k}", mutate(res, rng, 0.10)))
        k += 1
    write_fasta(out, seqs)


def seqstats(fa):
    """Number of sequences and mean length of a sequence file."""
    seqs = read_fasta(fa)
    n = len(seqs)
    return {"nseq": n, "mean_len": sum(len(r) for _, r in seqs) / n if n else 0.0}


def read_jsonl(path):
    """Records of a file with one JSON object per line."""
    return [json.loads(l) for l in Path(path).read_text().splitlines() if l.strip()]


def fmt(v, form):
    """v formatted by form, or '-' when it is missing."""
    return "-" if v is None else format(v, form)


# The runs of one table row: key prefix, directory under the row's folder, label.
RUNS = [("mireval", "new", ""), ("mireval_t1", "new1", " (-t 1)"),
        ("base", "base", "base "), ("base_t1", "base1", "base ")]

COLS_HEAD = [
    ("set", "set", "s"), ("nseq", "seqs", "d"), ("mean_len", "mean len", ".1f"),
    ("seeds", "seeds", "d"), ("status", "status", "s"),
    ("mireval_s", "wall s", ".2f"), ("mireval_cpu_s", "CPU s", ".2f"),
    ("mireval_mb", "MB", ".1f"),
]
COLS_SINGLE = [
    ("mireval_t1_s", "wall s (-t 1)", ".2f"), ("mireval_t1_cpu_s", "CPU s (-t 1)", ".2f"),
    ("mireval_t1_mb", "MB (-t 1)", ".1f"),
]
COLS_BASE = [
    ("base_s", "base wall s", ".2f"), ("base_cpu_s", "base CPU s", ".2f"),
    ("base_mb", "base MB", ".1f"),
    ("wall_ratio", "wall base/new", ".2f"), ("cpu_ratio", "CPU base/new", ".2f"),
    ("mb_ratio", "MB base/new", ".2f"),
]
COLS_BASE_SINGLE = [
    ("base_t1_s", "base wall s (1 core)", ".2f"), ("base_t1_cpu_s", "base CPU s (1 core)", ".2f"),
    ("base_t1_mb", "base MB (1 core)", ".1f"),
    ("wall_ratio_t1", "wall base/new (1 core)", ".2f"),
    ("cpu_ratio_t1", "CPU base/new (1 core)", ".2f"),
    ("mb_ratio_t1", "MB base/new (1 core)", ".2f"),
]
COLS_TAIL = [
    ("quillet_s", "quillet s", ".2f"),
    ("ref_pairs", "ref pairs", "d"), ("pred_pairs", "pred pairs", "d"),
    ("sens", "sens", ".3f"), ("ppv", "PPV", ".3f"), ("f1", "F1", ".3f"),
    ("sens_slip", "sens ±1", ".3f"), ("ppv_slip", "PPV ±1", ".3f"), ("f1_slip", "F1 ±1", ".3f"),
]
# Plain columns of table.tsv only: each run's status and whether its output is the new one's.
COLS_TSV_SINGLE = [("status_t1", "", "s"), ("same_t1", "", "s")]
COLS_TSV_BASE = [("base_status", "", "s"), ("same_base", "", "s")]
COLS_TSV_BASE_SINGLE = [("base_status_t1", "", "s"), ("same_base_t1", "", "s")]
SAME_COL = ("same", "same output", "s")


def table_cols(single, baseline, tsv=False):
    """Columns of the table for the runs made: one-thread runs and a baseline are optional."""
    cols = list(COLS_HEAD)
    if single:
        cols += COLS_SINGLE
    if baseline:
        cols += COLS_BASE + (COLS_BASE_SINGLE if single else [])
    if single or baseline:
        cols.append(SAME_COL)
    cols += COLS_TAIL
    if tsv:
        cols += (COLS_TSV_SINGLE if single else []) + (COLS_TSV_BASE if baseline else []) \
            + (COLS_TSV_BASE_SINGLE if single and baseline else [])
    return cols


def ratio_of(a, b):
    """a / b, or None when either is missing or b is zero."""
    return a / b if a is not None and b else None


def yes_no(v):
    """'yes', 'no' or None (not compared) for a comparison result."""
    return None if v is None else ("yes" if v else "no")


def table_rows(runs):
    """One flat row per set record, metrics filled in when the set finished."""
    rows = []
    for r in runs:
        row = {"set": r["set"], "nseq": r["nseq"], "mean_len": r["mean_len"],
               "seeds": r["seeds"], "status": r["status"], "quillet_s": r.get("quillet_s"),
               "status_t1": r.get("status_t1"), "base_status": r.get("base_status"),
               "base_status_t1": r.get("base_status_t1")}
        for key, _, _ in RUNS:
            row[f"{key}_s"], row[f"{key}_cpu_s"] = r.get(f"{key}_s"), r.get(f"{key}_cpu_s")
            kb = r.get(f"{key}_kb")
            row[f"{key}_mb"] = kb / 1024 if kb else None
        for suffix, base, new in (("", "base", "mireval"), ("_t1", "base_t1", "mireval_t1")):
            if not (r.get(f"{base}_done") and r.get(f"{new}_done")):
                continue  # a run that was stopped or failed gives no ratio
            row["wall_ratio" + suffix] = ratio_of(row[f"{base}_s"], row[f"{new}_s"])
            row["cpu_ratio" + suffix] = ratio_of(row[f"{base}_cpu_s"], row[f"{new}_cpu_s"])
            row["mb_ratio" + suffix] = ratio_of(row[f"{base}_mb"], row[f"{new}_mb"])
        same = {k: r.get(k) for k in ("same_t1", "same_base", "same_base_t1")}
        for k, v in same.items():
            row[k] = yes_no(v)
        labels = {"same_t1": "-t 1", "same_base": "base", "same_base_t1": "base 1 core"}
        differ = [labels[k] for k, v in same.items() if v is False]
        if differ:
            row["same"] = "no (" + ", ".join(differ) + ")"
        elif any(v for v in same.values()):
            row["same"] = "yes"
        others = [("-t 1", r.get("status_t1")), ("base", r.get("base_status")),
                  ("base 1 core", r.get("base_status_t1"))]
        notes = [f"{label} {st}" for label, st in others if st not in (None, "ok")]
        if notes:
            row["status"] += " (" + ", ".join(notes) + ")"
        if r.get("counts"):
            c = r["counts"]
            row.update(metrics(c))
            row["ref_pairs"], row["pred_pairs"] = c["ref"], c["pred"]
        rows.append(row)
    return rows


def write_table(runs_path, outdir, meta):
    """table.tsv (plain numbers) and table.md (with notes) from the per-set records."""
    runs = sorted(read_jsonl(runs_path), key=lambda r: (r["mean_len"], r["set"], -r["seeds"]))
    rows = table_rows(runs)
    single, baseline = meta.get("single", "0") == "1", bool(meta.get("baseline"))
    outdir = Path(outdir)
    tsv_cols = table_cols(single, baseline, tsv=True)
    with open(outdir / "table.tsv", "w") as tsv:
        tsv.write("\t".join(k for k, _, _ in tsv_cols) + "\n")
        for row in rows:
            # The status column of the TSV is the new all-core run's alone.
            plain = dict(row, status=row["status"].split(" (")[0])
            tsv.write("\t".join("NA" if plain.get(k) is None else fmt(plain[k], s)
                                for k, _, s in tsv_cols) + "\n")
    md_cols = table_cols(single, baseline)
    with open(outdir / "table.md", "w") as md:
        md.write("# Speed, memory and accuracy per set\n\n")
        md.write("| " + " | ".join(h for _, h, _ in md_cols) + " |\n")
        md.write("|" + "|".join("---" if s == "s" else "---:" for _, _, s in md_cols) + "|\n")
        for row in rows:
            md.write("| " + " | ".join(fmt(row.get(k), s) for k, _, s in md_cols) + " |\n")
        md.write(NOTES_TABLE.format(**meta))
        if single:
            md.write(NOTES_SINGLE.format(**meta))
        if baseline:
            md.write(NOTES_BASE.format(**meta))
        if single or baseline:
            md.write(NOTES_SAME)


NOTES_TABLE = """
Notes
- Machine: {nproc} cores (nproc), {date}; Release build (build-bench), commit {commit}{dirty}.
- "wall s", "CPU s" and "MB": mireval with all cores (no `-t`). Wall time and peak memory
  (maximum resident set size, MB) from `/usr/bin/time -v`, one run each (wall time to
  0.01 s), taken while other work may run on the machine. For a timeout row the time is
  when the run was stopped. "CPU s" is user plus system time: above the wall time when
  mireval runs work on several threads.
- mireval ran with its default options except `-n` when the run was given a seed count
  ("seeds" column: the `-n` value, 100 being the default); quillet with `-i -o -s` on the
  all-core run's output. "status" is ok, or timeout (the run was stopped after
  {timeout} s and has no scores), or failed (non-zero exit), for the all-core run; the
  other runs of the row are named in brackets when they did not end ok (skipped: not run
  because the all-core run of the same program timed out). A timeout of any run of the
  row is followed by a row of all runs again with the fallback seed count.
- Accuracy: base pairs of quillet's dot-bracket lines against SET.ref, pooled over the
  set's sequences (sums of counts, then ratios). Every bracket type ()[]{{}}<> is parsed
  on its own. sens = correct / reference pairs, PPV = correct / predicted pairs,
  F1 = 2 sens PPV / (sens + PPV).
- "±1" columns: a pair also counts when it is one position off on one side ((i±1, j) or
  (i, j±1)); sens ±1 counts the reference pairs that have such a predicted pair, PPV ±1
  the predicted pairs that have such a reference pair.
- Pseudoknot pairs of SET.pk are not part of the reference (the public sets have none).
"""

NOTES_SINGLE = """- "(-t 1)" columns: the same run with `mireval -t 1` (one thread), after the all-core
  run(s).
"""

NOTES_BASE = """- "base" columns: the baseline mireval {baseline}/mireval (commit {base_commit}), run
  on each set right after the new one, with the same options; "(1 core)" columns: the
  baseline pinned to core 0 with `taskset -c 0` (it has no `-t`), and the new `-t 1` run
  pinned the same way. Ratios are baseline / new: above 1 where the new mireval takes
  less time or memory ("-" when either run was stopped or failed).
"""

NOTES_SAME = """- "same output": yes when the stack list file (`-o`) and standard output of every other
  run of the row are byte for byte those of the new all-core run; otherwise no, naming the
  runs that differ ("-" when no other run finished).
"""


def fit_exponents(points):
    """Growth exponent log(y2/y1) / log(x2/x1) between each point and the one before it."""
    out = [None]
    for (x1, y1), (x2, y2) in zip(points, points[1:]):
        if x1 and x2 and y1 and y2 and x1 != x2 and y1 > 0 and y2 > 0:
            out.append(math.log(y2 / y1) / math.log(x2 / x1))
        else:
            out.append(None)
    return out


def write_scaling(runs_path, outdir, meta):
    """scaling.tsv and scaling.md with fitted exponents, and one .dat file per series."""
    runs = read_jsonl(runs_path)
    outdir = Path(outdir)
    series = {"count": [r for r in runs if r["axis"] == "count"],
              "length": [r for r in runs if r["axis"] == "length"]}
    head = ["axis", "set", "nseq", "mean_len", "seeds", "status", "wall_s", "cpu_s", "peak_mb",
            "time_exp", "mem_exp"]
    tsv_lines, md_sections = ["\t".join(head)], []
    for axis, recs in series.items():
        key = "nseq" if axis == "count" else "mean_len"
        recs.sort(key=lambda r: r[key])
        ok = [r for r in recs if r["status"] == "ok"]
        texp = fit_exponents([(r[key], r["wall_s"]) for r in ok])
        mexp = fit_exponents([(r[key], r["peak_kb"]) for r in ok])
        exps = {id(r): (t, m) for r, t, m in zip(ok, texp, mexp)}
        md = ["| set | seqs | mean len | seeds | status | wall s | CPU s | peak MB | time exp | mem exp |",
              "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|"]
        with open(outdir / f"scaling_{axis}.dat", "w") as dat:
            dat.write(f"# {key} wall_s peak_mb\n")
            for r in recs:
                t, m = exps.get(id(r), (None, None))
                mb = r["peak_kb"] / 1024 if r.get("peak_kb") else None
                vals = [axis, r["set"], str(r["nseq"]), f"{r['mean_len']:.1f}", str(r["seeds"]),
                        r["status"], fmt(r.get("wall_s"), ".2f"), fmt(r.get("cpu_s"), ".2f"),
                        fmt(mb, ".2f"),
                        fmt(t, ".2f"), fmt(m, ".2f")]
                tsv_lines.append("\t".join(v if v != "-" else "NA" for v in vals))
                md.append("| " + " | ".join(vals[1:]) + " |")
                if r["status"] == "ok":
                    dat.write(f"{r[key]} {r['wall_s']} {mb}\n")
        md_sections.append((axis, md))
    (outdir / "scaling.tsv").write_text("\n".join(tsv_lines) + "\n")
    with open(outdir / "scaling.md", "w") as out:
        out.write("# Scaling of mireval\n\n")
        titles = {"count": "## Number of sequences (one family)\n",
                  "length": "## Sequence length (the public sets)\n"}
        for axis, md in md_sections:
            out.write(titles[axis] + "\n" + "\n".join(md) + "\n\n")
        out.write(NOTES_SCALING.format(**meta))


NOTES_SCALING = """Notes
- Machine: {nproc} cores (nproc), {date}; Release build, commit {commit}{dirty}.
- mireval with default options except `-n {scale_seeds}` (fewer seeds than the default 100,
  to keep the runs short), one run per point; wall time and peak memory (maximum resident
  set size) from `/usr/bin/time -v`; CPU s is user plus system time (above the wall time
  when mireval works on several threads). Runs stopped after {timeout} s show as timeout.
- The exponents are fitted to wall time, so they also reflect how well the work spreads
  over the cores; times under ~0.1 s are too coarse (0.01 s steps) for a useful exponent.
- Exponent = log(y2/y1) / log(x2/x1) between a point and the one above it (time exp for
  wall time, mem exp for peak memory); "-" for the first point.
- Sequence count: sets of 2, 4, 8 and 16 sequences of {count_family}. The public set has 5
  sequences, so the sets of 2 and 4 are its first sequences, and the sets of 8 and 16 are
  its 5 sequences followed by point mutants of them: mutant k (k = 5, 6, ...) is member
  k mod 5 with each position replaced, with probability 0.10, by one of the other three
  bases (Python random.Random seeded with {mut_seed} + k). Mutants are closer to their
  parent than the real members are to each other.
- Length: the four public sets (5 sequences each), by mean length.
"""


def same_output(dir_a, dir_b):
    """True when two finished runs wrote byte-identical stack lists and standard output."""
    return all((Path(dir_a) / f).read_bytes() == (Path(dir_b) / f).read_bytes()
               for f in ("out.stk", "mireval.out"))


def set_record(name, fa, ref, seeds, rundir, status, status1, bstatus, bstatus1):
    """Table record of a set's runs in rundir/{new,new1,base,base1} ('-' for a status: not
    run): sizes, times and memory of each, whether their outputs match the new all-core
    run's, and the pooled counts of the new all-core run."""
    rundir = Path(rundir)
    statuses = {"new": status, "new1": status1, "base": bstatus, "base1": bstatus1}
    rec = {"set": name, "seeds": int(seeds), "status": status, **seqstats(fa)}
    status_keys = {"new1": "status_t1", "base": "base_status", "base1": "base_status_t1"}
    for sub, key in status_keys.items():
        rec[key] = None if statuses[sub] == "-" else statuses[sub]
    for key, sub, _ in RUNS:
        tm = rundir / sub / "time_mireval.txt"
        if statuses[sub] != "-" and tm.exists():
            tv = parse_timev(tm)
            rec[f"{key}_s"], rec[f"{key}_kb"] = tv["wall_s"], tv["peak_kb"]
            rec[f"{key}_cpu_s"] = tv["cpu_s"]
            # Finished with exit status 0 (the new run's status may still be failed when
            # quillet failed on its output).
            rec[f"{key}_done"] = tv["status"] == 0 and statuses[sub] in ("ok", "failed")
    for sub, key in (("new1", "same_t1"), ("base", "same_base"), ("base1", "same_base_t1")):
        other = next(k for k, d, _ in RUNS if d == sub)
        rec[key] = same_output(rundir / "new", rundir / sub) \
            if rec.get("mireval_done") and rec.get(f"{other}_done") else None
    if status == "ok":
        rec["quillet_s"] = parse_timev(rundir / "new" / "time_quillet.txt")["wall_s"]
        rec["counts"] = score_set(rundir / "new" / "pred.txt", ref)
    return rec


def scaling_record(axis, tag, fa, seeds, status, rundir):
    """Scaling record of one mireval run in rundir."""
    tv = parse_timev(Path(rundir) / "time_mireval.txt")
    return {"axis": axis, "set": tag, "seeds": int(seeds), "status": status, **seqstats(fa),
            "wall_s": tv["wall_s"], "cpu_s": tv["cpu_s"], "peak_kb": tv["peak_kb"]}


WORK_COUNTERS = [
    ("chain_calls", "chain-score calls"), ("cells", "cells"), ("clean_cells", "clean cells"),
    ("link_tries", "link tries"), ("chain_ends", "chain ends"),
    ("links_evaluated", "links evaluated"),
    ("group_follows", "cells that took their group's search"),
]


def bench_entry(path):
    """The one benchmark entry and the context of a Google Benchmark JSON file."""
    data = json.loads(Path(path).read_text())
    entries = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    if len(entries) != 1:
        raise SystemExit(f"{path}: expected one benchmark entry, found {len(entries)}")
    return entries[0], data.get("context", {})


def write_work(one_path, all_path, out, meta):
    """work.md: time and chain-score work counts of one alignment, one thread and all cores."""
    one, ctx = bench_entry(one_path)
    every, _ = bench_entry(all_path)
    unit = one.get("time_unit", "ns")

    def num(v):
        return f"{v:,.0f}" if float(v).is_integer() else f"{v:,.2f}"

    def per_clean(e, key):
        return e[key] / e["clean_cells"] if e.get("clean_cells") else None

    rows = [("iterations", num(one["iterations"]), num(every["iterations"])),
            (f"wall time per alignment ({unit})", f"{one['real_time']:.2f}",
             f"{every['real_time']:.2f}"),
            (f"main-thread CPU time per alignment ({unit})", f"{one['cpu_time']:.2f}",
             f"{every['cpu_time']:.2f}")]
    rows += [(label, num(one[key]), num(every[key])) for key, label in WORK_COUNTERS]
    rows += [(f"{what} per clean cell", fmt(per_clean(one, key), ".3f"),
              fmt(per_clean(every, key), ".3f"))
             for key, what in (("link_tries", "link tries"), ("chain_ends", "chain ends"))]
    rows += [("score", f"{one['score']:.4f}", f"{every['score']:.4f}"),
             ("matched stacks", num(one["matched"]), num(every["matched"]))]
    same = all(one[k] == every[k] for k, _ in WORK_COUNTERS + [("score", ""), ("matched", "")])
    with open(out, "w") as md:
        md.write("# Chain-score work of one pairwise alignment\n\n")
        md.write(f"`alignRNAstacks_band_bench` on the first two sequences of {meta['work_set']} "
                 f"({num(one['len_a'])} and {num(one['len_b'])} nt, {num(one['stacks_a'])} and "
                 f"{num(one['stacks_b'])} stacks), default run parameters; Release build "
                 f"(build-bench), {meta['nproc']} cores (nproc), {meta['date']}, commit "
                 f"{meta['commit']}{meta['dirty']}.\n\n")
        md.write("| | one thread | all cores |\n|---|---:|---:|\n")
        for label, a, b in rows:
            md.write(f"| {label} | {a} | {b} |\n")
        md.write(NOTES_WORK.format(
            same="the same" if same else "NOT the same (the work depends on the thread count)",
            library=ctx.get("library_build_type", "unknown")))


NOTES_WORK = """
Notes
- One thread: `MIREVAL_BENCH_THREADS=1`; all cores: `MIREVAL_BENCH_THREADS` 0, every core
  the process may use. Both with `--benchmark_format=json --benchmark_min_time=0.01`:
  Google Benchmark repeats the alignment until 0.01 s have gone by, so a single
  alignment when one takes longer ("iterations"); the counts are per alignment. The raw
  output is
  build-bench/bench-scratch/work/threads{{1,0}}.json.
- Wall time is one measurement on a shared machine. "main-thread CPU time" is the CPU time
  of the benchmark's own thread only (Google Benchmark does not count worker threads).
- Counts per alignment: chain-score calls; cells (child pairs of the calls); clean cells
  (cells holding a pair inside the band); link tries ((x', y') pairs read for chain ends);
  chain ends (the chain ends read from them); links evaluated (links whose candidate was
  computed in full). With default options the links are searched best first: the (x', y')
  pairs of a row x' and a column y are read once per call for the bounds of the row's list
  of distinct chain ends, highest bound first (where the last lists are long, each finished
  row's cells once instead, for all its lists), and a cell reads those lists only down to
  the best candidate it has found. Cells that read the same lists and the same stretch table (a group) take the
  chain ends of the group's latest full search, and read no list, when its bar stands
  clear of every chain end it left out ("cells that took their group's search"). The
  per-clean-cell rows divide link tries and chain ends by the clean cells.
- The counts, score and matched stacks of the two runs are {same}.
- The benchmark library reports a {library} build of itself; the code measured is the
  Release build. A baseline (`--baseline`) has no work counts and is not run in this step.
"""


def annotate_rows(path):
    """(instructions, function, file) rows of a callgrind_annotate listing, and the total."""
    total, rows = None, []
    for line in Path(path).read_text(errors="replace").splitlines():
        if rows and not line.strip():
            break
        m = re.match(r"\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?PROGRAM TOTALS", line)
        if m:
            total = int(m.group(1).replace(",", ""))
            continue
        m = re.match(r"\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(\S[^:]*?):(.*?)(?: \[(/[^\]]*)\])?$", line)
        if m and total is not None:
            rows.append((int(m.group(1).replace(",", "")), m.group(3).strip(), m.group(2)))
    return total, rows


def short_name(fn):
    """A demangled C++ signature without its trailing argument list, for the tables."""
    s = fn.strip()
    if s.endswith(" const"):
        s = s[:-len(" const")]
    if not s.endswith(")"):
        return s
    depth = 0
    for k in range(len(s) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(s[k], 0)
        if depth == 0:
            return s[:k] if k > 0 else s
    return s


def merged_rows(path, combine):
    """Rows of a listing merged by function name (callgrind lists a function once per source
    file its inlined code comes from, and recursion levels as name'N), most expensive first;
    process start-up frames are left out."""
    total, rows = annotate_rows(path)
    by_name = {}
    for ir, fn, _ in rows:
        name = short_name(re.sub(r"( \[clone [^\]]*\])+$", "", re.sub(r"'\d+$", "", fn)))
        if len(name) > 100:
            name = name[:97] + "..."
        if name.startswith(("0x", "(below main)", "__libc_start")):
            continue
        by_name.setdefault(name, []).append(ir)
    merged = sorted(((combine(v), n) for n, v in by_name.items()), reverse=True)
    return total, [(ir, n, "") for ir, n in merged]


def write_profile(self_path, incl_path, out, meta, set_name, seeds, top=15):
    """profile.md: the functions with most instructions, self and inclusive."""
    total, self_rows = merged_rows(self_path, sum)
    _, incl_rows = merged_rows(incl_path, max)
    with open(out, "w") as md:
        md.write("# Profile of one mireval run\n\n")
        md.write(f"valgrind --tool=callgrind on `mireval -n {seeds} -i {set_name}.fa` "
                 f"(Release build with -g, build-bench-prof), {meta['date']}, commit "
                 f"{meta['commit']}{meta['dirty']}. Total: {total:,} instructions (Ir).\n\n")
        for title, rows in (("Self instructions (the function's own code)", self_rows),
                            ("Inclusive instructions (with its callees)", incl_rows)):
            md.write(f"## {title}\n\n| # | function | Ir | share |\n|---:|---|---:|---:|\n")
            for k, (ir, fn, src) in enumerate(rows[:top], start=1):
                name = fn.replace("|", "\\|")
                md.write(f"| {k} | `{name}` | {ir:,} | {100.0 * ir / total:.1f}% |\n")
            md.write("\n")
        md.write("Regenerate with `bench/run.sh --only profile`; the raw listings are "
                 "build-bench/bench-scratch/profile/{self,inclusive}.txt.\n")


def write_readme(out, meta, args):
    """results/README.md: what the files are, the machine and how to regenerate them."""
    Path(out).write_text(README.format(args=(" " + args) if args else "", **meta))


# What the files are and how to remake them; the same text follows the header of the
# README that a run writes. It holds no format fields.
README_BODY = """| file | what |
|---|---|
| table.tsv, table.md | per set: sequences, mean length, mireval wall time, CPU time (user plus system) and peak memory with all cores and with `-t 1`, whether the two runs wrote the same output, quillet wall time, base-pair sensitivity, PPV and F1 against SET.ref, exact and with one-position slippage; with `--baseline`, the same for a baseline mireval and the ratios baseline / new |
| scaling.tsv, scaling.md, scaling.png | mireval time and peak memory against the number of sequences (2-16) and the length (74-304 nt), with growth exponents |
| work.md | time and chain-score work counts (calls, cells, clean cells, link tries, chain ends, links evaluated, cells that took their group's search; tries and chain ends per clean cell) of one pairwise alignment of two Plant_SRP sequences, with one thread and with all cores |
| micro.txt | Google Benchmark output of bench/*_bench.cpp |
| profile.md | callgrind: the functions with the largest share of instructions |

Regenerate everything with one command from the repository root:

    bench/run.sh

It installs gnuplot-nox, valgrind and libbenchmark-dev if they are missing, builds in
Release in build-bench, and rewrites these files. `bench/run.sh --help` lists the options:
`--timeout S` (a mireval run that takes longer is stopped and reported as timeout, then
the set is run again with `--fallback-seeds N` seeds), `--seeds N`, `--set-seeds NAME=N`,
`--scale-seeds N`, `--jobs N` (table or scaling jobs at once), `--sets NAMES` (a comma
list of the public sets to run, e.g. `--sets tRNA_k5_public,Vault_k5_public`),
`--work-set NAME` and `--only table,scaling,work,micro,profile`. Extra sets are given as
pairs `SET.fa SET.ref`. Scratch files stay in build-bench/bench-scratch.

The table runs mireval twice on every set, one run after the other: with all cores (no
`-t`) and with `-t 1`. The accuracy columns come from the all-core run; "same output"
says whether the stack list file and standard output of the other runs are byte for byte
those of the all-core run. `--no-single` leaves the `-t 1` runs out (they are slow on the
large sets). A run that times out is reported as such, and the whole row is run again with
the fallback seed count; a `-t 1` run is skipped when its all-core run timed out.

`--baseline DIR` compares against another commit: DIR is a build directory holding its
`mireval` (e.g. `cmake -S OLD -B DIR -DCMAKE_BUILD_TYPE=Release -DMIREVAL_TESTS=OFF`). The
table then runs the baseline on each set right after the new mireval, with the same
options, and adds its wall time, CPU time and peak memory, the ratios baseline / new
(above 1: the new mireval is faster or smaller) and the output comparison;
`--baseline-commit REV` names the baseline's commit in the table notes. An older
mireval may have no `-t`, so its one-core run is pinned with `taskset -c 0`, and the new
`-t 1` run is pinned the same way when a baseline is given, so that the two one-core runs
are alike. With `--jobs` above 1 the pinned runs of sets running at once share core 0:
keep `--jobs 1` for one-core timings. The baseline has no work counts and is not run by
the work step.

The work step runs build-bench/bench/alignRNAstacks_band_bench (one banded pairwise
alignment of the first two sequences of `--work-set`, default Plant_SRP_k5_public) once
with `MIREVAL_BENCH_THREADS=1` and once with all cores, with
`--benchmark_format=json --benchmark_min_time=0.01` (a single alignment), and writes the
counters per alignment to work.md. The one-thread alignment of two Plant_SRP sequences
takes about 20 seconds.

Timings are single runs on a shared machine (other engineers' builds and runs may load
it at the same time): treat differences under ~10% as noise. mireval may spread its
work over several threads, so its wall time depends on the core count; the tables give
CPU time beside it. Debian's libbenchmark prints "Library was built as DEBUG": that is
the benchmark library itself; the code measured is the Release build.
"""


README = """# Benchmark results

Written by `bench/run.sh{args}` on a machine with {nproc} cores (nproc) on {date},
commit {commit}{dirty}.

""" + README_BODY


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "score":
        print(json.dumps(score_set(argv[2], argv[3])))
    elif cmd == "timev":
        print(json.dumps(parse_timev(argv[2])))
    elif cmd == "make-count-set":
        make_count_set(argv[2], int(argv[3]), int(argv[4]), argv[5])
    elif cmd == "seqstats":
        print(json.dumps(seqstats(argv[2])))
    elif cmd == "set-record":
        print(json.dumps(set_record(*argv[2:11])))
    elif cmd == "scaling-record":
        print(json.dumps(scaling_record(*argv[2:8])))
    elif cmd == "profile":
        write_profile(argv[2], argv[3], argv[4], json.loads(argv[5]), argv[6], argv[7])
    elif cmd == "readme":
        write_readme(argv[2], json.loads(argv[3]), argv[4] if len(argv) > 4 else "")
    elif cmd == "work":
        write_work(argv[2], argv[3], argv[4], json.loads(argv[5]))
    elif cmd == "table":
        write_table(argv[2], argv[3], json.loads(argv[4]))
    elif cmd == "scaling":
        write_scaling(argv[2], argv[3], json.loads(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
