#!/usr/bin/env bash
# Rewrites the expected files of the named golden cases from the programs in a build tree.
# Never run by CI: run it by hand for the cases you changed, check the new bytes by hand
# and review the diff before committing.
#
#   tests/golden/regenerate.sh BUILD_DIR CASE [CASE...]
#
# CASE is a directory name under tests/golden. The runs are those of golden_test.cpp:
# "mireval -i seqs.fa -o out.stk ARGS" (or ARGS alone after RAW), then the converter on
# the written stack list (or on in.stk; QUILLET runs only the converter).
set -euo pipefail

if [ "$#" -lt 2 ]; then
    echo "usage: $0 BUILD_DIR CASE [CASE...]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
mireval="$build/mireval"
quillet="$build/quillet"
for prog in "$mireval" "$quillet"; do
    [ -x "$prog" ] || { echo "$prog: not built" >&2; exit 2; }
done

for name in "$@"; do
    case_dir="$root/$name"
    [ -f "$case_dir/args" ] || { echo "$name: no such case (no args file)" >&2; exit 2; }
    read -r -a words < <(tr '\n' ' ' < "$case_dir/args"; echo)
    exp="$case_dir/exp"
    mkdir -p "$exp"
    rm -f "$exp"/m.stdout "$exp"/m.rc "$exp"/m.stk "$exp"/q.stdout "$exp"/q.rc "$exp"/q.db

    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    find "$case_dir" -maxdepth 1 -type f -exec cp {} "$scratch"/ \;

    first=${words[0]:-}
    if [ "$first" != QUILLET ]; then
        if [ "$first" = RAW ]; then
            margs=("${words[@]:1}")
        else
            margs=(-i seqs.fa -o out.stk "${words[@]}")
        fi
        status=0
        (cd "$scratch" && "$mireval" "${margs[@]}" > m.stdout.tmp < /dev/null) || status=$?
        mv "$scratch/m.stdout.tmp" "$exp/m.stdout"
        printf '%s' "$status" > "$exp/m.rc"
        [ -f "$scratch/out.stk" ] && cp "$scratch/out.stk" "$exp/m.stk"
        # The converter step runs only when the aligner wrote a stack list.
        [ -f "$exp/m.stk" ] || { rm -rf "$scratch"; trap - EXIT; echo "$name: done"; continue; }
        cp "$exp/m.stk" "$scratch/in.stk"
    fi

    qargs=(-i in.stk -s seqs.fa -o q.db)
    if [ "$first" = QUILLET ] && [ "${#words[@]}" -gt 1 ]; then
        qargs=("${words[@]:1}")
    fi
    rm -f "$scratch/q.db"
    status=0
    (cd "$scratch" && "$quillet" "${qargs[@]}" > q.stdout.tmp < /dev/null) || status=$?
    mv "$scratch/q.stdout.tmp" "$exp/q.stdout"
    printf '%s' "$status" > "$exp/q.rc"
    [ -f "$scratch/q.db" ] && cp "$scratch/q.db" "$exp/q.db"

    rm -rf "$scratch"
    trap - EXIT
    echo "$name: done"
done
