#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its seed corpus: the three readers, then both programs'
# whole pipelines. Fails when a target finds anything.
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

targets=(readseq1by1 readloopen readbpu chain_score pipeline)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMIREVAL_FUZZ=ON -DMIREVAL_TESTS=OFF
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

# Absolute paths: the pipeline target moves into its own scratch directory at start-up.
root="$PWD"
status=0
for target in "${targets[@]}"; do
  # New inputs go to a working corpus under build-fuzz; the seeds in fuzz/corpus stay as
  # they are. A crashing input is saved as build-fuzz/artifacts/<target>-crash-... (or
  # -timeout-, -oom-). A pipeline run past 10 s or above 2 GB is a finding too.
  work="$root/build-fuzz/corpus/$target"
  mkdir -p "$work" "$root/build-fuzz/artifacts"
  max_len=65536
  extra=()
  # The pipeline reads a few hundred bytes at most. The chain score target compares the
  # pairwise stack alignment with its plain version; the kernel's own check messages on
  # standard output are closed off.
  [ "$target" = pipeline ] && max_len=4096
  [ "$target" = chain_score ] && max_len=4096 && extra=(-close_fd_mask=1)
  echo "== $target: ${seconds}s"
  if ! "$root/build-fuzz/fuzz/${target}_fuzz" "$work" "$root/fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
      -artifact_prefix="$root/build-fuzz/artifacts/$target-" -print_final_stats=1 "${extra[@]}"; then
    echo "$target: the fuzzer found a fault; the input is in build-fuzz/artifacts/" >&2
    status=1
  fi
done
exit "$status"
