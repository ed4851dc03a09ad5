"""Time from process start to the first answered bridge command, and the idle resident memory
of the application process; the median of several runs. Run it under a display, e.g.

    bash bench/startup.sh [runs]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from webdriver import App  # noqa: E402

IDLE_SECONDS = 5.0


def app_pid(binary):
    """The running application's process (the WebDriver starts it as its child)."""
    target = os.path.realpath(binary)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") == target:
                return int(entry)
        except OSError:
            continue
    return None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(binary):
    started = time.monotonic()
    app = App(binary)
    try:
        # The first moment the page has the bridge, then one command through it and back.
        while not app.session.script("return !!window.__TESSELLAR_IPC__"):
            time.sleep(0.005)
        status, _ = app.session.invoke("get_startup_context")
        answered = time.monotonic() - started
        time.sleep(IDLE_SECONDS)
        pid = app_pid(binary)
        return answered, rss_kib(pid) if pid else 0, status
    finally:
        app.close()


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    times, memory = [], []
    for i in range(runs):
        answered, rss, status = one_run(binary)
        times.append(answered)
        memory.append(rss)
        print(f"run {i + 1}: first answer after {answered * 1000:.0f} ms, idle RSS {rss / 1024:.1f} MiB "
              f"(answer: {status})", flush=True)
    print(f"median over {runs} runs: first answered command {statistics.median(times) * 1000:.0f} ms, "
          f"idle resident memory {statistics.median(memory) / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
