#!/usr/bin/env bash
# Sanitizer job: the extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer (-DEAM_SANITIZE=ON), then the whole test suite
# run against that build, subprocesses included, and the fuzz seeds and
# regression inputs of the pot.par reader replayed under the same sanitizers.
#
# Any sanitizer report, from the test process or from any subprocess it
# starts, fails the job: every process writes its reports into one log
# directory (log_path), which is checked at the end, so a report cannot be
# hidden by a test that only looks at an exit status.
#
# Runs inside the CI virtualenv with the project installed (.ci/run); the
# sanitized module is put first on PYTHONPATH, so it shadows the installed one
# in the test process and in every subprocess (they inherit the environment).
# Environment: SANITIZE_BUILD_DIR (default: a new temporary directory),
# PYTEST_ARGS (default: tests).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
python="$(command -v python)"

build="${SANITIZE_BUILD_DIR:-$(mktemp -d /tmp/eam-sanitize.XXXXXX)}"
logs="$(mktemp -d /tmp/eam-sanitize-logs.XXXXXX)"

# cmake and ninja: the project's build requirements are installed in an
# isolated environment by pip, so they may be missing here.
command -v cmake >/dev/null 2>&1 || "$python" -m pip install --quiet cmake
command -v ninja >/dev/null 2>&1 || "$python" -m pip install --quiet ninja
cmake_bin="$(command -v cmake)"

echo "sanitize: building into $build"
"$cmake_bin" -S "$root" -B "$build" -G Ninja -DPython_EXECUTABLE="$python" -DEAM_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
"$cmake_bin" --build "$build" >"$build.build.log" 2>&1 || { cat "$build.build.log"; exit 1; }
module="$(ls "$build"/eam*.so)"

# The sanitizer runtimes the module was linked against.  ASan must come first
# in the process, before the (uninstrumented) interpreter allocates anything.
asan="$(ldd "$module" | awk '/libasan/ {print $3}')"
ubsan="$(ldd "$module" | awk '/libubsan/ {print $3}')"
[ -n "$asan" ] || { echo "sanitize: $module is not linked against libasan" >&2; exit 1; }
preload="$asan${ubsan:+ $ubsan}"

export LD_PRELOAD="$preload"
# Leak detection is off: the interpreter keeps most of its objects until the
# process ends and never frees them, which LeakSanitizer would report by the
# thousand.  The core allocates nothing; leaks of the binding are measured by
# tests/test_resources.py (resident memory, object and block counts).
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86:print_summary=1:log_path=$logs/asan:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87:log_path=$logs/ubsan"
# Python objects through malloc, so that ASan sees every object the binding
# touches (a use after free or an overrun of a Python object is reported).
export PYTHONMALLOC=malloc
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONFAULTHANDLER=1

# The tests must see the sanitized build, in this process and in subprocesses.
where="$(cd /tmp && "$python" -c 'import eam, sys; sys.stdout.write(eam.__file__)')"
[ "$where" = "$module" ] || { echo "sanitize: tests would import $where, not $module" >&2; exit 1; }
"$python" -c 'import ctypes; ctypes.CDLL(None).__asan_init' \
    || { echo "sanitize: the ASan runtime is not active in the interpreter" >&2; exit 1; }
echo "sanitize: module $module, runtimes $preload"

# The reporting path works end to end: a heap overflow made on purpose in a
# child process must leave a report in the log directory.
canary="$(mktemp -d /tmp/eam-sanitize-canary.XXXXXX)"
ASAN_OPTIONS="${ASAN_OPTIONS/log_path=$logs\/asan/log_path=$canary/asan}" "$python" -c '
import ctypes, subprocess, sys
code = "import ctypes; b = ctypes.create_string_buffer(64); ctypes.memmove(b, b\"x\" * 256, 256)"
sys.exit(0 if subprocess.run([sys.executable, "-c", code]).returncode != 0 else 1)
' || { echo "sanitize: the deliberate overflow went unnoticed" >&2; exit 1; }
compgen -G "$canary/asan.*" >/dev/null || { echo "sanitize: no report file from the deliberate overflow" >&2; exit 1; }
rm -rf "$canary"

status=0
# shellcheck disable=SC2086
"$python" -m pytest ${PYTEST_ARGS:-tests} -q -p no:cacheprovider || status=$?

# The pot.par reader's seeds and regression inputs under gcc's sanitizers.
replay_dir="$(mktemp -d /tmp/eam-replay.XXXXXX)"
replay="$(env -u LD_PRELOAD -u PYTHONMALLOC bash fuzz/build.sh --replay "$replay_dir" | tail -n 1)"
env -u LD_PRELOAD "$replay" fuzz/corpus || status=$?

shopt -s nullglob
reports=("$logs"/*)
if [ "${#reports[@]}" -gt 0 ]; then
    echo "sanitize: ${#reports[@]} sanitizer report(s):" >&2
    for r in "${reports[@]}"; do
        echo "=== $r" >&2
        cat "$r" >&2
    done
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "sanitize: FAILED (status $status)" >&2
    exit "$status"
fi
echo "sanitize: no sanitizer reports"
