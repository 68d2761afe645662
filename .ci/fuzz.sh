#!/usr/bin/env bash
# Fuzzing of the pot.par reader: builds the libFuzzer target (fuzz/build.sh)
# and runs it in-process for a bounded time, seeded with fuzz/corpus/.  Any
# crash, sanitizer report or violated invariant fails the job; the offending
# input is printed (base64) so that it can be added as a regression case.
#
# Environment: FUZZ_SECONDS (default 90), FUZZ_WORKDIR (default a new
# temporary directory).  Needs clang with the libFuzzer runtime; as root on
# Debian it installs clang and libclang-rt-14-dev when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-90}"
work="${FUZZ_WORKDIR:-$(mktemp -d /tmp/eam-fuzz.XXXXXX)}"
mkdir -p "$work/corpus" "$work/artifacts"

have_libfuzzer() {
    command -v clang++ >/dev/null 2>&1 || return 1
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
        > "$work/probe.cpp"
    clang++ -fsanitize=fuzzer "$work/probe.cpp" -o "$work/probe" >/dev/null 2>&1
}

if ! have_libfuzzer; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "fuzz: installing clang and the libFuzzer runtime"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
    fi
    have_libfuzzer || { echo "fuzz: clang with libFuzzer is not available" >&2; exit 1; }
fi

fuzzer="$(bash fuzz/build.sh "$work" | tail -n 1)"

# Seeds first (read-only), new inputs go to the work corpus.
echo "fuzz: running $fuzzer for ${seconds}s"
set +e
"$fuzzer" "$work/corpus" fuzz/corpus \
    -dict=fuzz/potpar.dict \
    -max_total_time="$seconds" \
    -max_len=20000 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" \
    > "$work/fuzz.log" 2>&1
status=$?
set -e
grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$work/fuzz.log" || true

shopt -s nullglob
artifacts=("$work"/artifacts/*)
if [ "$status" -ne 0 ] || [ "${#artifacts[@]}" -gt 0 ]; then
    echo "fuzz: FAILED (exit status $status)" >&2
    tail -n 60 "$work/fuzz.log" >&2
    for a in "${artifacts[@]}"; do
        echo "--- $a (base64):" >&2
        base64 "$a" >&2
    done
    exit 1
fi
echo "fuzz: no findings"
