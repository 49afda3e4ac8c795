#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds everything and
# runs every test, then the sanitizer lane. Never reads standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release </dev/null
cmake --build build --parallel "$(nproc)" </dev/null
(cd build && ctest --output-on-failure --parallel "$(nproc)" </dev/null)

# Sanitizer lane: the JUCE-free library and its unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, built with clang, plus the
# fuzz targets, each run for FUZZ_SECONDS (default 60). Any report fails.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVANTOR_SANITIZE=ON -DVANTOR_BUILD_FUZZERS=ON -DVANTOR_FUZZ_SECONDS="${FUZZ_SECONDS:-60}" \
  -DVANTOR_BUILD_PLUGINS=OFF -DVANTOR_BUILD_BENCHMARKS=OFF </dev/null
cmake --build build-sanitize --parallel "$(nproc)" </dev/null
(cd build-sanitize && ctest --output-on-failure --parallel "$(nproc)" </dev/null)
