#!/usr/bin/env bash
# Builds the program and the C++ tests with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/, then runs the C++ tests
# there (in a fresh network namespace, like scripts/test.sh). Any memory
# error, leak or undefined behaviour fails the run. This also checks that the
# project builds warning-free with clang as well as with gcc.
# Usage: scripts/test-sanitizers.sh [CTEST ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-sanitize"
"$root/scripts/install-deps.sh" --sanitizers

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DSOLVARINE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan-suppressions.txt"
"$root/scripts/netns-run" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
