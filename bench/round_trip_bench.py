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


def interleaved(measure, binaries, runs):
    """Each binary's figure pairs, the binaries taking turns within each run."""
    figures = {binary: [] for binary in binaries}
    for _ in range(runs):
        for binary in binaries:
            figures[binary].append(measure(binary))
    return figures


def report(label, names, figures, binaries):
    """The median of each of a pair's two figures, and its ratio against the first binary's."""
    reference = [statistics.median(pair[i] for pair in figures[binaries[0]]) for i in range(2)]
    for binary in binaries:
        medians = [statistics.median(pair[i] for pair in figures[binary]) for i in range(2)]
        shown = ", ".join(f"{name} {value:.1f} ms ({value / ref:.3f}x)"
                          for name, value, ref in zip(names, medians, reference))
        runs = ", ".join(f"{a:.1f}/{b:.1f}" for a, b in figures[binary])
        print(f"{binary} {label}: {shown}; per run {runs}")


def main():
    binaries = sys.argv[1].split(",")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    report(f"on a quiet page ({CALLS} calls a run)", ("p50", "p99"), interleaved(round_trips, binaries, runs), binaries)
    for label, measure in (("beside a 32 MiB patch", beside_a_big_patch),
                           ("beside a 100 MB log export", beside_an_export)):
        report(label, ("the small call's wait", "the long call"), interleaved(measure, binaries, runs), binaries)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
