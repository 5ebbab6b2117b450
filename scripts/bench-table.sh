#!/bin/sh
# Runs the end-to-end send benchmark in a Release build and rewrites the table of
# docs/Desempenho.md with its figures. Usage: scripts/bench-table.sh [build folder]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/release"}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j 3 bench_enviar >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
# Three runs of every row, the table giving each figure's median: one run moves by 10-20 % on
# a shared machine.
"$build/bench/bench_enviar" --benchmark_format=json --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true >"$json"
python3 - "$json" "$root/docs/Desempenho.md" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["benchmarks"]
table = ["| flow | RPS | ms per RPS | per RPS / raw RSA | path / (parse + serialise + raw RSA) | signed MB | peak memory / signed |",
         "|---|---:|---:|---:|---:|---:|---:|"]
ratios = ["", "O envio sobre o fluxo sem envio, os dois intercalados na mesma linha:", "", "| RPS | send / no send |", "|---:|---:|"]
for r in rows:
    if r.get("aggregate_name") != "median":
        continue
    name, n = r["name"].split("/")[:2]
    if "send_over_no_send" in r:
        ratios.append(f"| {int(n):,} | {r['send_over_no_send']:.2f} |")
        continue
    flow = "no send" if "SemEnvio" in name else "send to the test municipality"
    table.append(f"| {flow} | {int(n):,} | {r['ms_per_rps']:.2f} | {r['ratio_to_raw']:.2f} | "
                 f"{r['ratio_to_floor']:.2f} | {r['signed_mb']:.2f} | {r['peak_over_signed']:.1f} |")
table += ratios
path = sys.argv[2]
text = open(path).read()
start = text.index("<!-- table -->") + len("<!-- table -->")
end = text.index("<!-- /table -->")
open(path, "w").write(text[:start] + "\n" + "\n".join(table) + "\n" + text[end:])
PY
echo "docs/Desempenho.md updated"
