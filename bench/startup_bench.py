"""Start-up against the floor window (a bare GTK + WebKitGTK window with the same bridge mechanism):
the time from process start to the window being mapped and to the first bridge answer evaluated in
the page, and the memory (PSS) of all processes five seconds after start, for the floor, the
application on its first-run welcome page and the application past the welcome, in alternating
runs; medians. The marks come from the start probe preloaded into each program. Run it under a
display, e.g.

    bash bench/startup.sh [runs]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from idle_bench import tree  # noqa: E402
from webdriver import app_environment, make_root, process_name, write_settings  # noqa: E402

MEMORY_AFTER_SECONDS = 5.0
MARK_LIMIT_SECONDS = 30.0
FLOOR_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor", "first_call.html")
WORKSPACE_SETTINGS = {"language": "en-US", "theme": "light", "welcome_completed": True}


def memory_kib(pid):
    """PSS and USS of one process, in KiB."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0].endswith(":"):
                    values[parts[0][:-1]] = int(parts[1])
    except OSError:
        return 0, 0
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def read_marks(path):
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, value = line.split()
                marks.setdefault(name, int(value) / 1e9)
    except OSError:
        pass
    return marks


def one_run(command, env, probe, marks_file):
    env = dict(env, LD_PRELOAD=probe, START_PROBE_OUT=marks_file)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = started + MARK_LIMIT_SECONDS
        while "first_answer" not in read_marks(marks_file) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(max(0.0, started + MEMORY_AFTER_SECONDS - time.monotonic()))
        total_pss, web_pss, web_uss = 0, 0, 0
        for pid in tree(process.pid):
            pss, uss = memory_kib(pid)
            total_pss += pss
            if process_name(pid).startswith("WebKitWebProces"):
                web_pss, web_uss = web_pss + pss, web_uss + uss
        marks = read_marks(marks_file)
        return {
            "window": marks.get("window_new", float("nan")) - started,
            "mapped": marks.get("mapped", float("nan")) - started,
            "answer": marks.get("first_answer", float("nan")) - started,
            "pss": total_pss / 1024,
            "web_pss": web_pss / 1024,
            "web_uss": web_uss / 1024,
        }
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def floor_run(floor, probe, scratch):
    return one_run([floor, FLOOR_PAGE], os.environ, probe, os.path.join(scratch, "floor.marks"))


def app_run(binary, settings, probe, scratch, name, later_start=False):
    """A first start in a fresh HOME, or with `later_start` the start after one there (its
    database and folders made), as most starts are."""
    root = make_root()
    try:
        if settings is not None:
            write_settings(root, settings)
        marks = os.path.join(scratch, f"{name}.marks")
        if later_start:
            one_run([binary], app_environment(root), probe, marks)
            os.remove(marks)
        return one_run([binary], app_environment(root), probe, marks)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def line(name, figures, floor):
    w, m, a, p = (statistics.median(v[k] for v in figures) for k in ("window", "mapped", "answer", "pss"))
    fm, fa, fp = (statistics.median(v[k] for v in floor) for k in ("mapped", "answer", "pss"))
    web_pss = statistics.median(v["web_pss"] for v in figures)
    web_uss = statistics.median(v["web_uss"] for v in figures)
    return (f"  {name:22} window created {w * 1000:5.0f} ms, mapped {m * 1000:5.0f} ms ({m / fm:4.2f}x)  first answer {a * 1000:6.0f} ms "
            f"({a / fa:4.2f}x)  PSS {p:6.1f} MiB ({p / fp:4.2f}x; web process {web_pss:.1f} PSS, "
            f"{web_uss:.1f} USS)")


def main():
    binary, floor, probe = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    results = {"floor window": [], "app: welcome": [], "app: workspace": [], "app: workspace again": []}
    for run in range(runs):
        with tempfile.TemporaryDirectory(prefix="startup-bench-") as scratch:
            results["floor window"].append(floor_run(floor, probe, scratch))
            results["app: welcome"].append(app_run(binary, None, probe, scratch, "welcome"))
            results["app: workspace"].append(app_run(binary, WORKSPACE_SETTINGS, probe, scratch, "workspace"))
            results["app: workspace again"].append(
                app_run(binary, WORKSPACE_SETTINGS, probe, scratch, "again", later_start=True))
        print(f"run {run + 1}: " + ", ".join(
            f"{name} {v[-1]['mapped'] * 1000:.0f}/{v[-1]['answer'] * 1000:.0f} ms {v[-1]['pss']:.0f} MiB"
            for name, v in results.items()), flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"\nstart-up, medians of {runs} alternating runs (load {load}); goals: mapped 1.05x, "
          f"first answer 1.10x, PSS at {MEMORY_AFTER_SECONDS:.0f} s 1.30x of the floor")
    for name, figures in results.items():
        print(line(name, figures, results["floor window"]))


if __name__ == "__main__":
    main()
