#!/usr/bin/env python3
"""Benchmark helpers for bench/run.sh: accuracy scoring, scaling sets, tables and fits.

Standard library only.  Sub-commands:
  score PRED REF                 pooled pair counts of one set, as JSON
  timev FILE                     wall seconds and peak KB from a /usr/bin/time -v log
  make-count-set FA N SEED OUT   N sequences of FA, topped up with seeded point mutants
  seqstats FA                    number of sequences and mean length, as JSON
  set-record NAME FA REF SEEDS STATUS DIR      one table record (JSON) of a finished run
  scaling-record AXIS TAG FA SEEDS STATUS DIR  one scaling record (JSON)
  table RUNS.jsonl OUTDIR META                 table.tsv and table.md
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


TABLE_COLS = [
    ("set", "set", "s"), ("nseq", "seqs", "d"), ("mean_len", "mean len", ".1f"),
    ("seeds", "seeds", "d"), ("status", "status", "s"),
    ("mireval_s", "mireval s", ".2f"), ("mireval_cpu_s", "mireval CPU s", ".2f"),
    ("mireval_mb", "mireval MB", ".1f"),
    ("quillet_s", "quillet s", ".2f"),
    ("ref_pairs", "ref pairs", "d"), ("pred_pairs", "pred pairs", "d"),
    ("sens", "sens", ".3f"), ("ppv", "PPV", ".3f"), ("f1", "F1", ".3f"),
    ("sens_slip", "sens ±1", ".3f"), ("ppv_slip", "PPV ±1", ".3f"), ("f1_slip", "F1 ±1", ".3f"),
]


def table_rows(runs):
    """One flat row per set record, metrics filled in when the set finished."""
    rows = []
    for r in runs:
        row = {"set": r["set"], "nseq": r["nseq"], "mean_len": r["mean_len"],
               "seeds": r["seeds"], "status": r["status"],
               "mireval_s": r.get("mireval_s"), "mireval_cpu_s": r.get("mireval_cpu_s"),
               "mireval_mb": r["mireval_kb"] / 1024 if r.get("mireval_kb") else None,
               "quillet_s": r.get("quillet_s")}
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
    outdir = Path(outdir)
    with open(outdir / "table.tsv", "w") as tsv:
        tsv.write("\t".join(k for k, _, _ in TABLE_COLS) + "\n")
        for row in rows:
            tsv.write("\t".join("NA" if row.get(k) is None else fmt(row[k], s)
                                for k, _, s in TABLE_COLS) + "\n")
    with open(outdir / "table.md", "w") as md:
        md.write("# Speed, memory and accuracy per set\n\n")
        md.write("| " + " | ".join(h for _, h, _ in TABLE_COLS) + " |\n")
        md.write("|" + "|".join("---" if s == "s" else "---:" for _, _, s in TABLE_COLS) + "|\n")
        for row in rows:
            md.write("| " + " | ".join(fmt(row.get(k), s) for k, _, s in TABLE_COLS) + " |\n")
        md.write(NOTES_TABLE.format(**meta))


NOTES_TABLE = """
Notes
- Machine: {nproc} cores (nproc), {date}; Release build (build-bench), commit {commit}{dirty}.
- Wall time and peak memory (maximum resident set size) from `/usr/bin/time -v`, one run
  each (wall time to 0.01 s), taken while other work may run on the machine. For a
  timeout row the time is when the run was stopped. "mireval CPU s" is user plus system
  time: above the wall time when mireval runs work on several threads.
- mireval ran with its default options except `-n` when the run was given a seed count
  ("seeds" column: the `-n` value, 100 being the default); quillet with `-i -o -s`.
  "status" is ok, or timeout (the run was stopped after {timeout} s and has no scores),
  or failed (non-zero exit).
- Accuracy: base pairs of quillet's dot-bracket lines against SET.ref, pooled over the
  set's sequences (sums of counts, then ratios). Every bracket type ()[]{{}}<> is parsed
  on its own. sens = correct / reference pairs, PPV = correct / predicted pairs,
  F1 = 2 sens PPV / (sens + PPV).
- "±1" columns: a pair also counts when it is one position off on one side ((i±1, j) or
  (i, j±1)); sens ±1 counts the reference pairs that have such a predicted pair, PPV ±1
  the predicted pairs that have such a reference pair.
- Pseudoknot pairs of SET.pk are not part of the reference (the public sets have none).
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


def set_record(name, fa, ref, seeds, status, rundir):
    """Table record of one set run in rundir: sizes, times, memory and pooled counts."""
    rundir = Path(rundir)
    rec = {"set": name, "seeds": int(seeds), "status": status, **seqstats(fa)}
    tm = rundir / "time_mireval.txt"
    if tm.exists():
        tv = parse_timev(tm)
        rec["mireval_s"], rec["mireval_kb"] = tv["wall_s"], tv["peak_kb"]
        rec["mireval_cpu_s"] = tv["cpu_s"]
    if status == "ok":
        rec["quillet_s"] = parse_timev(rundir / "time_quillet.txt")["wall_s"]
        rec["counts"] = score_set(rundir / "pred.txt", ref)
    return rec


def scaling_record(axis, tag, fa, seeds, status, rundir):
    """Scaling record of one mireval run in rundir."""
    tv = parse_timev(Path(rundir) / "time_mireval.txt")
    return {"axis": axis, "set": tag, "seeds": int(seeds), "status": status, **seqstats(fa),
            "wall_s": tv["wall_s"], "cpu_s": tv["cpu_s"], "peak_kb": tv["peak_kb"]}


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


README = """# Benchmark results

Written by `bench/run.sh{args}` on a machine with {nproc} cores (nproc) on {date},
commit {commit}{dirty}.

| file | what |
|---|---|
| table.tsv, table.md | per set: sequences, mean length, mireval wall time and peak memory, quillet wall time, base-pair sensitivity, PPV and F1 against SET.ref, exact and with one-position slippage |
| scaling.tsv, scaling.md, scaling.png | mireval time and peak memory against the number of sequences (2-16) and the length (74-304 nt), with growth exponents |
| micro.txt | Google Benchmark output of bench/*_bench.cpp |
| profile.md | callgrind: the functions with the largest share of instructions |

Regenerate everything with one command from the repository root:

    bench/run.sh

It installs gnuplot-nox, valgrind and libbenchmark-dev if they are missing, builds in
Release in build-bench, and rewrites these files. `bench/run.sh --help` lists the options:
`--timeout S` (a mireval run that takes longer is stopped and reported as timeout, then
rerun with `--fallback-seeds N` seeds), `--seeds N`, `--set-seeds NAME=N`,
`--scale-seeds N`, `--jobs N` and `--only table,scaling,micro,profile`. Extra sets are
given as pairs `SET.fa SET.ref`. Scratch files stay in build-bench/bench-scratch.

Timings are single runs on a shared machine (other engineers' builds and runs may load
it at the same time): treat differences under ~10% as noise. mireval may spread its
work over several threads, so its wall time depends on the core count; the tables give
CPU time beside it. Debian's libbenchmark prints "Library was built as DEBUG": that is
the benchmark library itself; the code measured is the Release build.
"""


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
        print(json.dumps(set_record(*argv[2:8])))
    elif cmd == "scaling-record":
        print(json.dumps(scaling_record(*argv[2:8])))
    elif cmd == "profile":
        write_profile(argv[2], argv[3], argv[4], json.loads(argv[5]), argv[6], argv[7])
    elif cmd == "readme":
        write_readme(argv[2], json.loads(argv[3]), argv[4] if len(argv) > 4 else "")
    elif cmd == "table":
        write_table(argv[2], argv[3], json.loads(argv[4]))
    elif cmd == "scaling":
        write_scaling(argv[2], argv[3], json.loads(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
