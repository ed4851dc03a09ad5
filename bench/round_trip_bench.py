"""Round trips of a trivial call (get_app_version) on a quiet workspace page: p50 and p99 of each
build given, runs interleaved, each against the first build (the reference) of the same run.
Then the same call sent 5 ms after a long one (a patch_settings of 32 MiB, an export_logs of a
100 MB log): how long it waits, and how long the long call takes.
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
from webdriver import App, log_folder, make_root, take_outbound_attempts  # noqa: E402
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


BIG_PATCH_BYTES = 32 * 1024 * 1024
LOG_BYTES = 100 * 1000 * 1000

# The long call, then the small one 5 ms later: [small call's wait, long call's whole time].
BESIDE_A_LONG_CALL = """
const [command, args] = arguments;
window.__bench = null;
(async () => {
  const ipc = window.__TESSELLAR_IPC__;
  const started = performance.now();
  const long = ipc.invoke(command, args);
  await new Promise((r) => setTimeout(r, 5));
  const sent = performance.now();
  await ipc.invoke('get_app_version', {});
  const small = performance.now() - sent;
  await long;
  window.__bench = [small, performance.now() - started];
})().catch((e) => { window.__bench = { error: String(e) }; });
return true;
"""


def run_in_page(binary, script, *args, root=None):
    app = App(binary, root=root, settings={"welcome_completed": True})
    try:
        app.session.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        time.sleep(SETTLE_SECONDS)
        app.session.script(script, *args)
        outcome = app.session.wait_for("return window.__bench", 120)
    finally:
        # The guard refused these inside the loopback-only network; shown, not counted as a failure.
        for attempt in take_outbound_attempts(app.root):
            print(f"refused: {attempt}", file=sys.stderr)
        app.close()
    if isinstance(outcome, dict):
        raise RuntimeError(outcome["error"])
    return outcome


def round_trips(binary):
    latencies = run_in_page(binary, ROUND_TRIPS, CALLS)
    return percentile(latencies, 0.5), percentile(latencies, 0.99)


def beside_a_big_patch(binary):
    # Any text is taken for the time of the last update check.
    return run_in_page(binary, BESIDE_A_LONG_CALL, "patch_settings",
                       {"patch": {"lastUpdateCheckAt": "x" * BIG_PATCH_BYTES}})


def beside_an_export(binary):
    root = make_root()
    os.makedirs(log_folder(root), exist_ok=True)
    line = b"[2026-01-01][00:00:00][cli_task][INFO] [t][stdout] a line of a task's output, numbered %d\n"
    with open(os.path.join(log_folder(root), "tessellar_app_1767225600.log"), "wb") as f:
        written, n = 0, 0
        while written < LOG_BYTES:
            chunk = b"".join(line % (n + i) for i in range(10000))
            f.write(chunk)
            written, n = written + len(chunk), n + 10000
    return run_in_page(binary, BESIDE_A_LONG_CALL, "export_logs", {}, root=root)


def report_beside(label, figures, binaries):
    reference = binaries[0]
    ref_small = statistics.median(small for small, _ in figures[reference])
    for binary in binaries:
        small = statistics.median(f[0] for f in figures[binary])
        whole = statistics.median(f[1] for f in figures[binary])
        print(f"{binary} beside {label}: the small call waits {small:.0f} ms ({small / ref_small:.3f}x), "
              f"the long call takes {whole:.0f} ms; per run "
              + ", ".join(f"{a:.0f}/{b:.0f}" for a, b in figures[binary]))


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
    for label, measure in (("a 32 MiB patch", beside_a_big_patch), ("a 100 MB log export", beside_an_export)):
        beside = {binary: [] for binary in binaries}
        for _ in range(runs):
            for binary in binaries:
                beside[binary].append(measure(binary))
        report_beside(label, beside, binaries)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
