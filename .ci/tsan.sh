#!/usr/bin/env bash
# ThreadSanitizer job: the extension built with -DEAM_TSAN=ON, then the tests
# of the worker pool and of calls from several Python threads run against that
# build (about a minute with the build).  Any report, from the test process or
# from a subprocess it starts (the fork tests), fails the job: every process
# writes its reports into one log directory, checked at the end.
#
# ThreadSanitizer does not support new threads in a child forked from a
# process with threads; die_after_fork=0 lets the fork tests run all the same
# (the child makes its own workers), which it then checks like any process.
#
# Runs inside the CI virtualenv with the project installed (.ci/run).
# Environment: TSAN_BUILD_DIR (default: a new temporary directory).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
python="$(command -v python)"

build="${TSAN_BUILD_DIR:-$(mktemp -d /tmp/eam-tsan.XXXXXX)}"
logs="$(mktemp -d /tmp/eam-tsan-logs.XXXXXX)"

command -v cmake >/dev/null 2>&1 || "$python" -m pip install --quiet cmake
command -v ninja >/dev/null 2>&1 || "$python" -m pip install --quiet ninja
cmake_bin="$(command -v cmake)"

echo "tsan: building into $build"
"$cmake_bin" -S "$root" -B "$build" -G Ninja -DPython_EXECUTABLE="$python" -DEAM_TSAN=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
"$cmake_bin" --build "$build" >"$build.build.log" 2>&1 || { cat "$build.build.log"; exit 1; }
module="$(ls "$build"/eam*.so)"
tsan="$(ldd "$module" | awk '/libtsan/ {print $3}')"
[ -n "$tsan" ] || { echo "tsan: $module is not linked against libtsan" >&2; exit 1; }

export LD_PRELOAD="$tsan"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:die_after_fork=0:log_path=$logs/tsan"
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"
where="$(cd /tmp && "$python" -c 'import eam, sys; sys.stdout.write(eam.__file__)')"
[ "$where" = "$module" ] || { echo "tsan: tests would import $where, not $module" >&2; exit 1; }
echo "tsan: module $module, runtime $tsan"

status=0
"$python" -m pytest tests/test_thread_pool.py tests/test_threads.py -q -p no:cacheprovider || status=$?

shopt -s nullglob
reports=("$logs"/*)
if [ "${#reports[@]}" -gt 0 ]; then
    echo "tsan: ${#reports[@]} ThreadSanitizer report(s):" >&2
    for r in "${reports[@]}"; do
        echo "=== $r" >&2
        head -c 20000 "$r" >&2
    done
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "tsan: FAILED (status $status)" >&2
    exit "$status"
fi
echo "tsan: no ThreadSanitizer reports"
