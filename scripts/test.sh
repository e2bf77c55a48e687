#!/usr/bin/env bash
# Sets up, builds and runs every test: once in an optimised build, with the
# Debian packages built from the same tree and tried on this machine, and
# once in a debug build under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DVELAMIRA_BUILD_TESTS=ON -DVELAMIRA_BUILD_BENCH=ON \
  -DVELAMIRA_PACKAGE_TEST=ON
bash scripts/package.sh
ctest --test-dir build --output-on-failure -j2

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVELAMIRA_SANITIZE=ON -DVELAMIRA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2
