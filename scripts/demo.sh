#!/usr/bin/env bash
# Builds the converter and runs it on examples/demo.cfg: the sample maps, the tile maps that
# the atlas joins and the raster tiles in examples/, written into out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/demo -G Ninja -DORLUMO_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target atlasmaker64
rm -rf out/demo
build/demo/atlasmaker64 examples/demo.cfg
echo "Output in out/demo:"
ls -l out/demo
