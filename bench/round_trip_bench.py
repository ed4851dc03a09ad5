"""Round trips of a trivial call (get_app_version) on a quiet workspace page: p50 and p99 of each
build given, runs interleaved, each against the first build (the reference) of the same run.
Run it under a display inside a loopback-only network, e.g.

    bash bench/round_trip.sh REFERENCE_BINARY [runs]
"""

import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from webdriver import App, take_outbound_attempts  # noqa: E402
from flood_bench import percentile  # noqa: E402

CALLS = 400
SETTLE_SECONDS = 5.0  # the page's first scan and entrances

ROUND_TRIPS = """
const calls = arguments[0];
window.__bench = null;
(async () => {
  const ipc = window.__TESSELLAR_IPC__;
  const latencies = [];
  for (let i = 0; i < calls; i++) {
    const sent = performance.now();
    await ipc.invoke('get_app_version', {});
    latencies.push(performance.now() - sent);
    await new Promise((r) => setTimeout(r, 5));
  }
  window.__bench = latencies;
})().catch((e) => { window.__bench = { error: String(e) }; });
return true;
"""


def round_trips(binary):
    app = App(binary, settings={"welcome_completed": True})
    try:
        app.session.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        time.sleep(SETTLE_SECONDS)
        app.session.script(ROUND_TRIPS, CALLS)
        latencies = app.session.wait_for("return window.__bench", 120)
    finally:
        # The guard refused these inside the loopback-only network; shown, not counted as a failure.
        for attempt in take_outbound_attempts(app.root):
            print(f"refused: {attempt}", file=sys.stderr)
        app.close()
    if isinstance(latencies, dict):
        raise RuntimeError(latencies["error"])
    return percentile(latencies, 0.5), percentile(latencies, 0.99)


def main():
    binaries = sys.argv[1].split(",")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    figures = {binary: [] for binary in binaries}
    for _ in range(runs):
        for binary in binaries:
            figures[binary].append(round_trips(binary))
    reference = binaries[0]
    ref_p50 = statistics.median(p50 for p50, _ in figures[reference])
    ref_p99 = statistics.median(p99 for _, p99 in figures[reference])
    for binary in binaries:
        p50 = statistics.median(f[0] for f in figures[binary])
        p99 = statistics.median(f[1] for f in figures[binary])
        print(f"{binary}: {CALLS} calls x {runs} runs, median p50 {p50:.2f} ms ({p50 / ref_p50:.2f}x), "
              f"median p99 {p99:.2f} ms ({p99 / ref_p99:.2f}x); per run "
              + ", ".join(f"{a:.1f}/{b:.1f}" for a, b in figures[binary]))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
