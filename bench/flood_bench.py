"""Output floods through the running application with its page listening, against the task
engine alone in the same run. Run it under a display, e.g.

    bash bench/flood.sh

1. A task prints 1.6 million short lines (20 MB; FLOOD_LINES sets another count) while the page
   listens for them and calls get_app_version every 50 ms: the p99 and worst latency of those
   calls; the whole task (start to the page's "finished" event), its lines per second, against
   the engine alone and with the production logger (build/bench/engine_throughput); the CPU time
   and the peak resident set of the application's process and of its web process, against
   their resident sets at rest just before.
   The window shows the workspace (past the welcome), or the welcome page with FLOOD_PAGE=welcome.
2. A task prints one line of 100 MB without an end: how much the application's resident
   memory grows meanwhile (peak resident set, reset before the task).
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from webdriver import App, child_pids, data_root, process_name  # noqa: E402

LINES = int(os.environ.get("FLOOD_LINES", "1600000"))
LONG_LINE_BYTES = 100 * 1024 * 1024
SETTLE_SECONDS = 5.0

# Starts the task and the probe in the page; the outcome lands in window.__bench.
FLOOD_SCRIPT = """
const taskId = arguments[0];
window.__bench = null;
(async () => {
  const ipc = window.__TESSELLAR_IPC__;
  const latencies = [];
  let lines = 0;
  let finished = null;
  await ipc.listen('cli-stream-log', () => { lines += 1; });
  await ipc.listen('cli-task-lifecycle', (p) => {
    if (p.task_id === taskId && p.status !== 'started' && !finished) finished = { status: p.status, at: performance.now() };
  });
  let stop = false;
  const probe = (async () => {
    while (!stop) {
      const sent = performance.now();
      await ipc.invoke('get_app_version', {});
      latencies.push(performance.now() - sent);
      const wait = 50 - (performance.now() - sent);
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    }
  })();
  const started = performance.now();
  await ipc.invoke('start_cli_task', { taskId, tool: 'micromamba', args: [] });
  while (!finished) await new Promise((r) => setTimeout(r, 10));
  stop = true;
  await probe;
  window.__bench = { lines, taskMs: finished.at - started, status: finished.status, latencies };
})().catch((e) => { window.__bench = { error: String(e) }; });
return true;
"""


def proc_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def start_app(binary, standin, env):
    saved = dict(os.environ)
    os.environ.update(env)
    try:
        # FLOOD_PAGE=welcome measures on the first-run welcome page instead of the workspace.
        settings = None if os.environ.get("FLOOD_PAGE") == "welcome" else {"welcome_completed": True}
        app = App(binary, settings=settings)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    micromamba = os.path.join(data_root(app.root), "mamba", "bin", "micromamba")
    os.makedirs(os.path.dirname(micromamba), exist_ok=True)
    shutil.copy(standin, micromamba)
    app.session.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
    # The page's first seconds (its first scan, entrances) would compete with the flood.
    time.sleep(SETTLE_SECONDS)
    return app


def cpu_of(stat_path):
    with open(stat_path) as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid, tid):
    return cpu_of(f"/proc/{pid}/task/{tid}/stat")


def web_process(pid):
    for child in child_pids(pid):
        if process_name(child).startswith("WebKitWebProces"):
            return child
    raise RuntimeError("the application has no web process")


class ProcessWatch:
    """Resident set at rest, then CPU time and peak resident set from here on, of one process."""

    def __init__(self, pid):
        self.pid = pid
        self.rest = proc_kib(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # resets the peak resident set
        self.cpu_before = cpu_of(f"/proc/{pid}/stat")

    def figures(self):
        return {"rest": self.rest, "peak": proc_kib(self.pid, "VmHWM"),
                "cpu": cpu_of(f"/proc/{self.pid}/stat") - self.cpu_before}


class TaskThreadWatch:
    """The CPU time of the thread the application starts for the task (its engine), read until
    the thread ends."""

    def __init__(self, pid):
        self.pid = pid
        self.before = set(os.listdir(f"/proc/{pid}/task"))
        self.cpu = {}
        self.running = True
        self.thread = threading.Thread(target=self._watch)
        self.thread.start()

    def _watch(self):
        while self.running:
            for tid in set(os.listdir(f"/proc/{self.pid}/task")) - self.before:
                try:
                    self.cpu[tid] = thread_cpu(self.pid, tid)
                except OSError:
                    pass
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return max(self.cpu.values(), default=0.0)


def run_task(app, task_id, limit=600):
    app.session.script(FLOOD_SCRIPT, task_id)
    return app.session.wait_for("return window.__bench", limit)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def engine_figures(engine_bench, standin):
    out = subprocess.run([engine_bench, standin, str(LINES)], capture_output=True, text=True, check=True).stdout
    match = re.search(r"figures floor_s=([\d.]+) engine_s=([\d.]+) logged_s=([\d.]+) logged_cpu_s=([\d.]+)", out)
    return tuple(float(match.group(i)) for i in range(1, 5))


def flood(binary, standin):
    app = start_app(binary, standin, {"STANDIN_REPEAT": str(LINES)})
    try:
        pid = app.pid()
        processes = {"application": ProcessWatch(pid), "web process": ProcessWatch(web_process(pid))}
        watch = TaskThreadWatch(pid)
        result = run_task(app, "flood")
        result["engineCpu"] = watch.stop()
        result["processes"] = {name: w.figures() for name, w in processes.items()}
    finally:
        app.close()
    if "error" in result:
        raise RuntimeError(result["error"])
    return result


def long_line(binary, standin):
    app = start_app(binary, standin, {"STANDIN_LONG_LINE": str(LONG_LINE_BYTES)})
    try:
        pid = app.pid()
        time.sleep(1.0)
        before = proc_kib(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # resets the peak resident set
        result = run_task(app, "long-line")
        peak = proc_kib(pid, "VmHWM")
    finally:
        app.close()
    return before, peak, result


def main():
    binary, engine_bench, standin = sys.argv[1:4]
    floor, engine_alone, engine_logged, logged_cpu = engine_figures(engine_bench, standin)
    result = flood(binary, standin)
    latencies = result["latencies"]
    task_s = result["taskMs"] / 1000
    print(f"flood: {result['lines']} of {LINES} lines reached the page, task {result['status']} after {task_s:.2f} s "
          f"= {LINES / task_s:.0f} lines/s")
    for name, f in result["processes"].items():
        print(f"  {name}: CPU {f['cpu']:.2f} s; resident {f['rest'] / 1024:.1f} MiB at rest, peak "
              f"{f['peak'] / 1024:.1f} MiB during: growth {(f['peak'] - f['rest']) / 1024:.1f} MiB")
    print(f"  get_app_version every 50 ms meanwhile: {len(latencies)} calls, median "
          f"{statistics.median(latencies):.1f} ms, p99 {percentile(latencies, 0.99):.1f} ms, "
          f"worst {max(latencies):.1f} ms")
    print(f"  plain poll() reader {floor:.2f} s, engine alone {engine_alone:.2f} s (ratio {engine_alone / floor:.2f}), "
          f"with the production logger {engine_logged:.2f} s (ratio {engine_logged / engine_alone:.2f})")
    print(f"  whole task / engine with the production logger: {task_s / engine_logged:.2f}; "
          f"whole task / engine alone: {task_s / engine_alone:.2f}")
    print(f"  CPU of the task's engine thread in the application {result['engineCpu']:.2f} s, "
          f"in the engine with the production logger {logged_cpu:.2f} s; load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores")
    before, peak, outcome = long_line(binary, standin)
    waits = outcome["latencies"]
    print(f"one line of {LONG_LINE_BYTES // (1024 * 1024)} MB: task {outcome['status']} after "
          f"{outcome['taskMs'] / 1000:.2f} s, {outcome['lines']} piece(s) reached the page; resident "
          f"{before / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB during: growth {(peak - before) / 1024:.1f} MiB; "
          f"get_app_version meanwhile: {len(waits)} calls, p99 {percentile(waits, 0.99):.1f} ms, "
          f"worst {max(waits):.1f} ms; load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
