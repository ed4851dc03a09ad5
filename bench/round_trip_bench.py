"""Round trips of a trivial call: p50 and p99 on a quiet workspace page and during the welcome
page's entrance (its lines and next button dropping in), of each build given, against the floor
window (a bare GTK + WebKitGTK window with the same batched bridge) on its quiet page, runs
interleaved. Then the same call sent 5 ms after a long one (a patch_settings of 32 MiB, an
export_logs of a 100 MB log): how long it waits, and how long the long call takes, each build
against the first. Run it under a display inside a loopback-only network, e.g.

    bash bench/round_trip.sh [runs] [reference build's binary]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from webdriver import App, log_folder, make_root, take_outbound_attempts  # noqa: E402
from flood_bench import percentile  # noqa: E402

CALLS = 400
SETTLE_SECONDS = 5.0  # the page's first scan and entrances

# The same loop in the application's page and in the floor's: a call, 5 ms, the next call.
ROUND_TRIP_LOOP = """
async function roundTrips(ipc, command, calls) {
  const latencies = [];
  for (let i = 0; i < calls; i++) {
    const sent = performance.now();
    await ipc.invoke(command, {});
    latencies.push(performance.now() - sent);
    await new Promise((r) => setTimeout(r, 5));
  }
  return latencies;
}
"""

ROUND_TRIPS = ROUND_TRIP_LOOP + """
window.__bench = null;
roundTrips(window.__TESSELLAR_IPC__, 'get_app_version', arguments[0])
  .then((latencies) => { window.__bench = latencies; }, (e) => { window.__bench = { error: String(e) }; });
return true;
"""

# The floor answers any command with its arguments and prints what the page reports, then ends.
FLOOR_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body style="margin:0;background:#f2f2f7"><script>""" + ROUND_TRIP_LOOP + """
setTimeout(() => roundTrips(window.__FLOOR_IPC__, 'trivial', @CALLS@)
  .then((latencies) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(latencies))), @SETTLE_MS@);
</script></body></html>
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


def run_in_page(binary, script, *args, root=None, entering=False):
    """The script's outcome on a quiet workspace page, or while the welcome's introduction enters
    (from its first line on: its lines and the next button drop in meanwhile)."""
    app = App(binary, root=root, settings={"language": "en-US"} if entering else {"welcome_completed": True})
    try:
        if entering:
            app.session.wait_for("return !!document.querySelector('.first-page-line--title')")
        else:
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


def p50_p99(latencies):
    return percentile(latencies, 0.5), percentile(latencies, 0.99)


def round_trips(binary, entering=False):
    return p50_p99(run_in_page(binary, ROUND_TRIPS, CALLS, entering=entering))


def floor_round_trips(floor):
    page = FLOOR_PAGE.replace("@CALLS@", str(CALLS)).replace("@SETTLE_MS@", str(int(SETTLE_SECONDS * 1000)))
    with tempfile.NamedTemporaryFile("w", suffix=".html") as f:
        f.write(page)
        f.flush()
        shown = subprocess.run([floor, f.name], capture_output=True, text=True, timeout=120, check=True).stdout
    return p50_p99(json.loads(shown.strip().splitlines()[-1]))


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


def interleaved(measures, runs):
    """Each measure's figure pairs, the measures taking turns within each run."""
    figures = {name: [] for name in measures}
    for _ in range(runs):
        for name, measure in measures.items():
            figures[name].append(measure())
    return figures


def report(label, names, figures):
    """The median of each of a pair's two figures, and its ratio against the first measure's."""
    series = list(figures.values())
    reference = [statistics.median(pair[i] for pair in series[0]) for i in range(2)]
    print(label)
    for name, pairs in figures.items():
        medians = [statistics.median(pair[i] for pair in pairs) for i in range(2)]
        shown = ", ".join(f"{figure} {value:.1f} ms ({value / ref:.3f}x)"
                          for figure, value, ref in zip(names, medians, reference))
        runs = ", ".join(f"{a:.1f}/{b:.1f}" for a, b in pairs)
        print(f"  {name}: {shown}; per run {runs}")


def main():
    floor = sys.argv[1]
    binaries = sys.argv[2].split(",")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    measures = {"floor window, quiet page": lambda: floor_round_trips(floor)}
    for binary in binaries:
        measures[f"{binary}, quiet workspace page"] = lambda b=binary: round_trips(b)
        measures[f"{binary}, welcome entrance"] = lambda b=binary: round_trips(b, entering=True)
    report(f"round trips of a trivial call, {CALLS} a run (goals: p99 within 1.5x the floor on a quiet page, "
           "2x while the page animates)", ("p50", "p99"), interleaved(measures, runs))
    for label, measure in (("beside a 32 MiB patch", beside_a_big_patch),
                           ("beside a 100 MB log export", beside_an_export)):
        report(label, ("the small call's wait", "the long call"),
               interleaved({binary: lambda b=binary: measure(b) for binary in binaries}, runs))
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
