#!/usr/bin/env bash
# Builds mireval and quillet in Release and writes speed, memory, accuracy, scaling,
# chain-score work, micro-benchmark and profile results to bench/results/.
#
# Usage: bench/run.sh [options] [SET.fa SET.ref]...
#   Every set of ../shared/bench-public (beside the repository) is run, then each extra
#   pair of a sequence file and its reference file (residue line, dot-bracket line).
# Options:
#   --timeout S          stop a mireval run after S seconds and report it (default 1800)
#   --seeds N            pass -n N to mireval for the table (default: none, i.e. 100)
#   --set-seeds NAME=N   -n N for the set NAME only (e.g. Plant_SRP_k5_public=20)
#   --fallback-seeds N   after a timeout, run the set again with -n N (default 10; 0: never)
#   --sets NAMES         comma list of the public sets to run (default all of them; '' none)
#   --no-single          table: skip the one-thread runs (mireval -t 1) beside the all-core ones
#   --baseline DIR       table: also run DIR/mireval (a build of another commit) on each set,
#                        after the new one, and compare time, memory and output; its one-core
#                        run is pinned with taskset -c 0, and so is the new -t 1 run then
#                        (with --jobs above 1, pinned runs of different sets share core 0)
#   --baseline-commit REV  the baseline's commit, named in the table notes (default unknown)
#   --scale-seeds N      -n N for the scaling runs (default 10)
#   --scale-family NAME  public set whose sequences make the count series (default U1_k5_public)
#   --work-set NAME      public set whose first two sequences the work step aligns
#                        (default Plant_SRP_k5_public)
#   --profile-set NAME   public set of the profiled run (default U1_k5_public)
#   --profile-seeds N    -n N for the profiled run (default 2)
#   --jobs N             table or scaling jobs at once (a table job runs its set's mireval
#                        runs one after the other; default 1; more is faster but disturbs
#                        timings)
#   --only STEPS         comma list of table,scaling,work,micro,profile (default all of them)
set -euo pipefail
orig_args="$*"

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$bench_dir/.." && pwd)
public_dir="$repo/../shared/bench-public"
build="$repo/build-bench"
build_prof="$repo/build-bench-prof"
results="$bench_dir/results"
scratch="$build/bench-scratch"
helper="$bench_dir/bench.py"

timeout_s=1800
table_seeds=""
fallback_seeds=10
scale_seeds=10
scale_family=U1_k5_public
profile_set=U1_k5_public
profile_seeds=2
jobs=1
only="table,scaling,work,micro,profile"
single=1
baseline=""
base_commit=unknown
sets=all
work_set=Plant_SRP_k5_public
mut_seed=1000
declare -A set_seeds=()
extra=()

die() { echo "run.sh: $*" >&2; exit 1; }

while (($#)); do
    case "$1" in
        --timeout) timeout_s=$2; shift 2 ;;
        --seeds) table_seeds=$2; shift 2 ;;
        --set-seeds) set_seeds[${2%%=*}]=${2#*=}; shift 2 ;;
        --fallback-seeds) fallback_seeds=$2; shift 2 ;;
        --sets) sets=$2; shift 2 ;;
        --no-single) single=0; shift ;;
        --baseline) baseline=$2; shift 2 ;;
        --baseline-commit) base_commit=$2; shift 2 ;;
        --work-set) work_set=$2; shift 2 ;;
        --scale-seeds) scale_seeds=$2; shift 2 ;;
        --scale-family) scale_family=$2; shift 2 ;;
        --profile-set) profile_set=$2; shift 2 ;;
        --profile-seeds) profile_seeds=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        -h|--help) sed -n '2,/^[^#]/p' "${BASH_SOURCE[0]}" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
        --*) die "unknown option $1" ;;
        *) extra+=("$1"); shift ;;
    esac
done
((${#extra[@]} % 2 == 0)) || die "extra sets come in pairs: SET.fa SET.ref"
want() { [[ ",$only," == *",$1,"* ]]; }
base_mireval=""
if [[ -n $baseline ]]; then
    base_mireval="$(realpath "$baseline")/mireval"
    [[ -x $base_mireval ]] || die "no mireval in the baseline build directory $baseline"
fi

# Installs the Debian packages of the given commands or files that are missing.
ensure_pkg() {
    local pkg=$1 probe=$2
    if [[ $probe == /* ]]; then [[ -e $probe ]] && return 0; else command -v "$probe" >/dev/null && return 0; fi
    echo "== installing $pkg"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$pkg" >/dev/null 2>&1; then
        apt-get update >/dev/null 2>&1
        DEBIAN_FRONTEND=noninteractive apt-get install -y "$pkg" >/dev/null
    fi
}

ensure_pkg time /usr/bin/time
want scaling && ensure_pkg gnuplot-nox gnuplot
{ want micro || want work; } && ensure_pkg libbenchmark-dev /usr/include/benchmark/benchmark.h
[[ -n $baseline ]] && want table && ((single)) && ensure_pkg util-linux taskset
want profile && ensure_pkg valgrind valgrind

# The loop table comes from examples/loop, which may still be on its way.
waited=0
until [[ -s $repo/examples/loop ]]; do
    ((waited % 60 == 0)) && echo "== waiting for examples/loop"
    sleep 5; waited=$((waited + 5))
    ((waited < 3600)) || die "examples/loop did not appear within an hour"
done

echo "== building (Release) in $build"
mkdir -p "$scratch" "$results"
# Two runs at once would share the build and the scratch folders and disturb each other's timings.
exec 9>"$build/bench.lock"
flock -n 9 || die "another bench/run.sh is running (lock $build/bench.lock)"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIREVAL_TESTS=OFF \
    -DMIREVAL_BENCH="$({ want micro || want work; } && echo ON || echo OFF)" >"$scratch/cmake.log" 2>&1 \
    || { cat "$scratch/cmake.log"; die "cmake configure failed"; }
cmake --build "$build" -j"$(nproc)" >"$scratch/build.log" 2>&1 \
    || { tail -40 "$scratch/build.log"; die "build failed"; }
mireval="$build/mireval"
quillet="$build/quillet"

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$repo" status --porcelain -- aligner common converter CMakeLists.txt 2>/dev/null | grep -q . && echo " plus uncommitted changes" || true)
meta=$(python3 -c 'import json,sys; print(json.dumps(dict(zip(sys.argv[1::2], sys.argv[2::2]))))' \
    nproc "$(nproc)" date "$(date -u '+%Y-%m-%d %H:%M UTC')" commit "$commit" dirty "$dirty" \
    timeout "$timeout_s" scale_seeds "$scale_seeds" count_family "$scale_family" mut_seed "$mut_seed" \
    single "$single" baseline "${baseline:+$(realpath "$baseline")}" base_commit "$base_commit" \
    work_set "$work_set")

# Runs CMD (mireval, maybe behind taskset or with -t) on FA in a fresh directory DIR with
# "loop", with SEEDS (empty: default), under /usr/bin/time -v and the timeout; stdout goes to
# mireval.out, stderr to mireval.log. Prints ok, timeout or failed.
run_mireval() {
    local dir=$1 fa=$2 seeds=$3 rc=0
    shift 3
    mkdir -p "$dir"
    cp "$repo/examples/loop" "$dir/loop"
    (cd "$dir" && /usr/bin/time -v -o time_mireval.txt timeout -k 10 "$timeout_s" \
        "$@" ${seeds:+-n "$seeds"} -i "$fa" -o out.stk >mireval.out 2>mireval.log) || rc=$?
    if ((rc == 0)); then echo ok; elif ((rc == 124 || rc == 137)); then echo timeout; else echo failed; fi
}

# One table row of set NAME into $scratch/table/NAME-nSEEDS.json, its runs one after the
# other in NAME-nSEEDS/: new (all cores), base (baseline, all cores), new1 (-t 1) and base1
# (baseline on core 0); then quillet and the scores on the output of new. A one-thread run
# is skipped when its all-core run timed out (it would only take longer). With a baseline,
# new1 is pinned to core 0 too, so that both one-core runs run alike.
table_job() {
    local name=$1 fa=$2 ref=$3 seeds=$4
    local dir="$scratch/table/$name-n${seeds:-100}" status status1=- bstatus=- bstatus1=- pin=()
    rm -rf "$dir"
    [[ -n $base_mireval ]] && pin=(taskset -c 0)
    status=$(run_mireval "$dir/new" "$fa" "$seeds" "$mireval")
    [[ -n $base_mireval ]] && bstatus=$(run_mireval "$dir/base" "$fa" "$seeds" "$base_mireval")
    if ((single)); then
        status1=skipped
        [[ $status == timeout ]] || status1=$(run_mireval "$dir/new1" "$fa" "$seeds" "${pin[@]}" "$mireval" -t 1)
        if [[ -n $base_mireval ]]; then
            bstatus1=skipped
            [[ $bstatus == timeout ]] \
                || bstatus1=$(run_mireval "$dir/base1" "$fa" "$seeds" taskset -c 0 "$base_mireval")
        fi
    fi
    if [[ $status == ok ]]; then
        (cd "$dir/new" && /usr/bin/time -v -o time_quillet.txt \
            "$quillet" -i out.stk -o pred.txt -s "$fa" >quillet.log 2>&1) || status=failed
    fi
    python3 "$helper" set-record "$name" "$fa" "$ref" "${seeds:-100}" "$dir" \
        "$status" "$status1" "$bstatus" "$bstatus1" >"$dir.json"
    local says="$status"
    ((single)) && says+=", -t 1 $status1"
    [[ -n $base_mireval ]] && says+=", baseline $bstatus"
    [[ -n $base_mireval ]] && ((single)) && says+=", baseline one core $bstatus1"
    echo "   $name seeds=${seeds:-100}: $says"
    if [[ " $status $status1 $bstatus $bstatus1 " == *" timeout "* ]] && ((fallback_seeds > 0)) \
        && [[ ${seeds:-100} != "$fallback_seeds" ]]; then
        table_job "$name" "$fa" "$ref" "$fallback_seeds"
    fi
}

# One scaling point: mireval on FA with the scaling seeds into $scratch/scaling/AXIS-TAG.json.
scaling_job() {
    local axis=$1 tag=$2 fa=$3 dir="$scratch/scaling/$1-$2" status
    status=$(run_mireval "$dir" "$fa" "$scale_seeds" "$mireval")
    python3 "$helper" scaling-record "$axis" "$tag" "$fa" "$scale_seeds" "$status" "$dir" >"$dir.json"
    echo "   $axis $tag: $status"
}

# Starts a job in the background once fewer than $jobs are running.
spawn() {
    while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
    "$@" &
}

public_sets=()
for fa in "$public_dir"/*.fa; do
    [[ -e $fa && -e ${fa%.fa}.ref ]] || continue
    [[ $sets == all || ",$sets," == *",$(basename "${fa%.fa}"),"* ]] && public_sets+=("$fa")
done
if [[ $sets != all ]]; then
    IFS=, read -ra picked <<<"$sets"
    for name in "${picked[@]}"; do
        [[ -e $public_dir/$name.fa && -e $public_dir/$name.ref ]] || die "no public set $name"
    done
fi

if want table; then
    echo "== table: mireval and quillet per set (timeout ${timeout_s} s)$( ((single)) && echo ", all cores and -t 1")${base_mireval:+, baseline $base_mireval}"
    rm -rf "$scratch/table"
    mkdir -p "$scratch/table"
    for fa in "${public_sets[@]}"; do
        name=$(basename "${fa%.fa}")
        spawn table_job "$name" "$fa" "${fa%.fa}.ref" "${set_seeds[$name]:-$table_seeds}"
    done
    for ((k = 0; k < ${#extra[@]}; k += 2)); do
        fa=$(realpath "${extra[k]}"); ref=$(realpath "${extra[k + 1]}")
        name=$(basename "${fa%.*}")
        spawn table_job "$name" "$fa" "$ref" "${set_seeds[$name]:-$table_seeds}"
    done
    wait
    cat "$scratch"/table/*.json >"$scratch/table.jsonl"
    python3 "$helper" table "$scratch/table.jsonl" "$results" "$meta"
    cat "$results/table.md"
fi

if want scaling; then
    echo "== scaling: mireval -n $scale_seeds by number of sequences and by length"
    rm -rf "$scratch/scaling"
    mkdir -p "$scratch/scaling/sets"
    family_fa="$public_dir/$scale_family.fa"
    [[ -e $family_fa ]] || die "no set $family_fa"
    for n in 2 4 8 16; do
        python3 "$helper" make-count-set "$family_fa" "$n" "$mut_seed" "$scratch/scaling/sets/count$n.fa"
        spawn scaling_job count "$n" "$scratch/scaling/sets/count$n.fa"
    done
    for fa in "${public_sets[@]}"; do
        spawn scaling_job length "$(basename "${fa%.fa}")" "$fa"
    done
    wait
    cat "$scratch"/scaling/*.json >"$scratch/scaling.jsonl"
    python3 "$helper" scaling "$scratch/scaling.jsonl" "$results" "$meta"
    (cd "$results" && gnuplot "$bench_dir/scaling.gp")
    rm -f "$results"/scaling_*.dat
    cat "$results/scaling.md"
fi

if want work; then
    echo "== work: chain-score work counts of one pairwise alignment of $work_set, -t 1 and all cores"
    [[ -z $base_mireval ]] || echo "   (the baseline has no work counts: not run in this step)"
    work_fa="$public_dir/$work_set.fa"
    [[ -e $work_fa ]] || die "no set $work_fa"
    dir="$scratch/work"
    rm -rf "$dir"
    mkdir -p "$dir"
    # Threads 0: every core the process may use. One iteration is enough for the counts;
    # Google Benchmark 1.7.1 takes --benchmark_min_time in seconds.
    for threads in 1 0; do
        MIREVAL_BENCH_SET="$work_fa" MIREVAL_BENCH_THREADS=$threads \
            "$build/bench/alignRNAstacks_band_bench" --benchmark_format=json \
            --benchmark_min_time=0.01 >"$dir/threads$threads.json" 2>"$dir/threads$threads.log" \
            || { cat "$dir/threads$threads.log"; die "alignRNAstacks_band_bench failed"; }
    done
    python3 "$helper" work "$dir/threads1.json" "$dir/threads0.json" "$results/work.md" "$meta"
    cat "$results/work.md"
fi

if want micro; then
    echo "== micro-benchmarks"
    {
        echo "# Google Benchmark micro-benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, commit $commit$dirty"
        for exe in "$build"/bench/*_bench; do
            echo
            echo "## $(basename "$exe")"
            "$exe" 2>&1
        done
    } >"$results/micro.txt"
    cat "$results/micro.txt"
fi

if want profile; then
    echo "== profile: callgrind on $profile_set with -n $profile_seeds"
    cmake -S "$repo" -B "$build_prof" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
        -DMIREVAL_TESTS=OFF -DMIREVAL_BENCH=OFF >"$scratch/prof.cmake.log" 2>&1
    cmake --build "$build_prof" -j"$(nproc)" --target mireval >"$scratch/prof.build.log" 2>&1 \
        || { tail -40 "$scratch/prof.build.log"; die "profile build failed"; }
    dir="$scratch/profile"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$repo/examples/loop" "$dir/loop"
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
        "$build_prof/mireval" -n "$profile_seeds" -i "$public_dir/$profile_set.fa" -o out.stk \
        >mireval.log 2>valgrind.log)
    callgrind_annotate --auto=no --inclusive=no "$dir/callgrind.out" >"$dir/self.txt" 2>/dev/null
    callgrind_annotate --auto=no --inclusive=yes "$dir/callgrind.out" >"$dir/inclusive.txt" 2>/dev/null
    python3 "$helper" profile "$dir/self.txt" "$dir/inclusive.txt" "$results/profile.md" \
        "$meta" "$profile_set" "$profile_seeds"
    cat "$results/profile.md"
fi

python3 "$helper" readme "$results/README.md" "$meta" "$orig_args"
echo "== results in $results"
