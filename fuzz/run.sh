#!/usr/bin/env bash
# Builds the three reader fuzzers with clang in build-fuzz and runs each for a bounded
# time (FUZZ_SECONDS, default 60) from its seed corpus; fails on the first finding.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds="${FUZZ_SECONDS:-60}"

# clang and libFuzzer's runtime, installed only when missing.
missing=()
for pkg in clang libclang-rt-14-dev cmake make; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
fi

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMIREVAL_FUZZ=ON -DMIREVAL_TESTS=OFF
cmake --build build-fuzz -j"$(nproc)" --target readseq1by1_fuzz readloopen_fuzz readbpu_fuzz

status=0
for reader in readseq1by1 readloopen readbpu; do
  # New inputs go to a working corpus under build-fuzz; the seeds in fuzz/corpus stay as
  # they are. A crashing input is saved as build-fuzz/artifacts/<reader>-crash-...
  work="build-fuzz/corpus/$reader"
  mkdir -p "$work" build-fuzz/artifacts
  echo "== $reader: ${seconds}s"
  if ! "build-fuzz/fuzz/${reader}_fuzz" "$work" "fuzz/corpus/$reader" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="build-fuzz/artifacts/$reader-" -print_final_stats=1; then
    echo "$reader: the fuzzer found a crash; the input is in build-fuzz/artifacts/" >&2
    status=1
  fi
done
# The pairwise stack alignment against its plain version; the kernel's own check messages
# on standard output are closed off.
cmake --build build-fuzz -j"$(nproc)" --target chain_score_fuzz
mkdir -p build-fuzz/corpus/chain_score
echo "== chain_score: ${seconds}s"
if ! build-fuzz/fuzz/chain_score_fuzz build-fuzz/corpus/chain_score fuzz/corpus/chain_score \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -close_fd_mask=1 \
    -artifact_prefix=build-fuzz/artifacts/chain_score- -print_final_stats=1; then
  echo "chain_score: a difference or a crash; the input is in build-fuzz/artifacts/" >&2
  status=1
fi
exit "$status"
