"""CPU of a window left alone: the application on each of its pages, in the light and the dark
theme, against the floor window (a bare GTK + WebKitGTK window with the same bridge mechanism),
each process tree over the same idle span once the page's animations have ended, alternating
runs; the welcome's introduction also over the same span from the start of its next button's
bounce, which the span holds whole. Run it under a display, e.g.

    bash bench/idle.sh [runs] [idle seconds]
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from webdriver import App, child_pids, wait_until  # noqa: E402

SETTLE_SECONDS = 3.0  # after the last animation: the frames and timers it leaves behind
ANIMATION_LIMIT_SECONDS = 60.0  # a page still animating after this has an endless animation
FLOOR_START_SECONDS = 8.0  # the floor window's start and first paint
RUNNING_ANIMATIONS = "return document.getAnimations().filter(a => a.playState === 'running').length"
# The introduction's next button, once it dropped in, bounces a few times before the page settles
# (the page's scoped styles add a suffix to the animation's name).
BOUNCE_STARTED = ("return document.getAnimations().some(a => (a.animationName || '').startsWith('welcome-next-bounce') "
                  "&& a.effect.getComputedTiming().progress !== null)")
TICKS = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """`pid` and all its descendants (the web and network processes are the UI process's children)."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        queue.extend(child_pids(current))
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


def idle_cpu(root_pid, seconds):
    pids = tree(root_pid)
    before = cpu_seconds(pids)
    time.sleep(seconds)
    return cpu_seconds(pids) - before


def floor_run(binary, seconds):
    process = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(FLOOR_START_SECONDS)
        return idle_cpu(process.pid, seconds)
    finally:
        process.terminate()
        process.wait(timeout=10)


NAV_ENTRIES = ".left-sidebar .nav-item:not(.nav-item--group):not(.nav-item--settings)"


def app_pages(app):
    """Brings the window to each page in turn, then opens the settings window on each of its tabs;
    yields the name of what is shown once it is."""
    page = app.session
    page.wait_for("return !!document.querySelector('.first-page-line--title')")
    page.wait_for(BOUNCE_STARTED)
    yield "welcome: introduction, bouncing"
    yield "welcome: introduction"
    page.wait_for("return !!document.querySelector('.welcome-action--next')")
    page.script("document.querySelector('.welcome-action--next').click()")
    page.wait_for("return !!document.querySelector('.privacy-commitment-card')")
    yield "welcome: privacy"
    page.invoke("patch_settings", {"patch": {"welcomeCompleted": True}})
    # The workspace stands behind the welcome before the reload too: wait for the new document.
    page.script("window.__beforeReload = true; setTimeout(() => location.reload(), 0)")
    page.wait_for("return !window.__beforeReload && !!document.querySelector('.dashboard') && "
                  "!document.querySelector('.first-page-line--title')")
    count = page.script(f"return document.querySelectorAll('{NAV_ENTRIES}').length")
    for index in range(count):
        label = page.script(f"const e = document.querySelectorAll('{NAV_ENTRIES}')[{index}];"
                            "if (!e || !e.offsetParent) return null; e.click(); return e.textContent.trim()")
        if label:
            yield f"workspace: {label}"
    main = page.window_handle()
    page.wait_for("const b = document.querySelector('button[aria-label=\"Settings\"]'); if (!b) return false; b.click(); return true")
    page.switch_to(wait_until(lambda: next((h for h in page.window_handles() if h != main), None)))
    page.wait_for("return !!document.querySelector('.settings-window--standalone')")
    yield "settings window"
    # Its other tabs, the first one being the page it opens on.
    count = page.script("return document.querySelectorAll('.settings-tab').length")
    for index in range(1, count):
        label = page.script(f"const e = document.querySelectorAll('.settings-tab')[{index}]; e.click();"
                            "return e.textContent.trim()")
        yield f"settings window: {label}"


def app_run(binary, seconds, theme):
    app = App(binary, settings={"language": "en-US", "theme": theme})
    try:
        pid = app.pid()
        results = {}
        for name in app_pages(app):
            if not name.endswith("bouncing"):
                # A page is left alone once its entrance and its few-cycle cues have ended.
                app.session.wait_for(f"{RUNNING_ANIMATIONS} === 0", ANIMATION_LIMIT_SECONDS)
                time.sleep(SETTLE_SECONDS)
            results[f"{name} ({theme})"] = idle_cpu(pid, seconds)
        return results
    finally:
        app.close()


def main():
    binary, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    floors, pages = [], {}
    for run in range(runs):
        floors.append(floor_run(floor, seconds))
        for theme in ("light", "dark"):
            for name, cpu in app_run(binary, seconds, theme).items():
                pages.setdefault(name, []).append(cpu)
        print(f"run {run + 1}: floor {floors[-1]:.2f} CPU-s, "
              + ", ".join(f"{name} {values[-1]:.2f}" for name, values in pages.items()), flush=True)
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    floor_median = statistics.median(floors)
    print(f"\nidle CPU over {seconds:.0f} s, medians of {runs} alternating runs (load {load}):")
    print(f"  {'floor window':40} {floor_median:6.2f} CPU-s")
    for name, values in pages.items():
        median = statistics.median(values)
        print(f"  {name:40} {median:6.2f} CPU-s  (goal at most 0.10; {median - floor_median:+.2f} over the floor)")


if __name__ == "__main__":
    main()
