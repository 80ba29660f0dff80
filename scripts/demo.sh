#!/usr/bin/env bash
# Builds kelo_rot and runs it: shows its usage and version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
./build/kelo_rot </dev/null || true
