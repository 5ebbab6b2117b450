#!/usr/bin/env bash
# The demo: installs what is missing, builds (build/demo, no sanitizers) and runs one
# send -> query -> cancel cycle through the COM ABI against the bundled local test
# municipality (HTTPS on 127.0.0.1, test certificates made on the spot), printing the returns.
# Exit status 0 only when every step did what it should.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TRIVELA_DEMO_BUILD_DIR:-$here/build/demo}"

bash "$here/scripts/setup.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRIVELA_SANITIZE=OFF \
  -DTRIVELA_BUILD_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target trivela trivela_local_municipality trivela_example_host

exec bash "$here/examples/run_demo.sh" \
  "$build/examples/trivela_local_municipality" "$build/examples/trivela_example_host" \
  "$build/src/libtrivela.so" "$build/demo-run"
