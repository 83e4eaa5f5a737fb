#!/usr/bin/env bash
# Benchmark: how long a close of the window takes once the install has
# emptied its folder, when the road still has a step to finish: the close
# waits for the road (the extraction, the product's install run or an older
# version's uninstaller, each held up for 20 s by the close tests), then
# sends the finish report and pauses. Runs the road's close tests (the
# product's dialog in the test process, and the installer as a process of its
# own) against the loopback mirrors and statistics service, and prints the
# figures they measure and the close's longest wait for a begun install.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/bench-close}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache) \
    >/dev/null
# The fixtures the tests need (stand-ins, mirrors, package) come with the whole build.
cmake --build "$build" -j4 >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash tools/wine-harness.sh "$build" ctest --test-dir "$build" -V \
    -R "^(RoadCloseTest|Steps/BegunInstallCloseTest)|setup_install_mirrors|setup_road_stats" >"$out" 2>&1 || true
grep -aoE "\[ figures \].*" "$out" | sed 's/^\[ figures \] //'
grep -aE "tests passed|tests failed" "$out" | tail -n 1
