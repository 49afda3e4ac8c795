#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds everything and
# runs every test. Never reads standard input.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release </dev/null
cmake --build build --parallel "$(nproc)" </dev/null
cd build
ctest --output-on-failure --parallel "$(nproc)" </dev/null
