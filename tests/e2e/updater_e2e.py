"""End-to-end check of the self-update under Xvfb: the test variant of the program, copied into a
temporary folder, checks a loopback update host, installs the signed release that the release
script made, and restarts into the installed file.

    python3 updater_e2e.py <path-to-tessellar-studio-loopback-test> <artefact-folder>
"""

import base64
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from webdriver import App, WebDriverError, run_suite_tests, suite_name

RELEASE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                              "make-update-release.sh")

# The release's program: it records how it was started, then ends.
STAND_IN = """#!/bin/sh
{ printf '%s\\n' "$0"; for argument in "$@"; do printf '%s\\n' "$argument"; done; } > "$TESSELLAR_E2E_RESTART_RECORD"
"""


def process_running(path):
    """The pid of the process whose executable is `path`."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    return int(entry)
            except OSError:
                pass
    return None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class UpdaterEndToEnd(unittest.TestCase):
    binary = ""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessellar-update-e2e-")
        self.target = os.path.join(self.work, "app", "tessellar-studio")
        os.makedirs(os.path.dirname(self.target))
        shutil.copy2(self.binary, self.target)

        keys = os.path.join(self.work, "keys")
        os.makedirs(keys)
        public_key, secret_key = os.path.join(keys, "update.pub"), os.path.join(keys, "update.key")
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", public_key, "-s", secret_key], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

        release = os.path.join(self.work, "release")
        os.makedirs(release)
        self.server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=release))
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        base_url = f"http://127.0.0.1:{self.server.server_address[1]}"

        stand_in = os.path.join(self.work, "build", "tessellar-studio")
        os.makedirs(os.path.dirname(stand_in))
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        subprocess.run(["bash", RELEASE_SCRIPT, "--program", stand_in, "--version", "0.5.0", "--notes",
                        "Faster scans", "--secret-key", secret_key, "--base-url", base_url, "--out", release],
                       check=True, stdout=subprocess.DEVNULL)
        self.archive_size = next(os.path.getsize(os.path.join(release, name))
                                 for name in os.listdir(release) if name.endswith(".tar.gz"))

        self.record = os.path.join(self.work, "restart-record")
        with open(public_key, "rb") as f:
            env = {"TESSELLAR_TEST_UPDATE_ENDPOINT": f"{base_url}/latest.json",
                   "TESSELLAR_TEST_UPDATE_PUBKEY": base64.b64encode(f.read()).decode(),
                   "TESSELLAR_E2E_RESTART_RECORD": self.record}
        self.app = App(self.target, args=["--e2e-argument", "second one"], env=env)
        self.page = self.app.session
        self.page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")

    def tearDown(self):
        self.app.close()
        self.server.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)

    def check_in_settings_window(self):
        main_handle = self.page.window_handle()
        options = {"label": "settings", "url": "/", "title": "settings", "width": 600, "height": 700}
        self.assertEqual(self.page.invoke("plugin:webview|create_webview_window", {"options": options}),
                         ["ok", None])
        handle = next(h for h in self.page.window_handles() if h != main_handle)
        self.page.switch_to(handle)
        self.page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        status, offer = self.page.invoke("plugin:updater|check")
        released = self.page.invoke("plugin:resources|close", {"rid": offer["rid"]}) if status == "ok" else None
        self.page.switch_to(main_handle)
        self.page.invoke("plugin:window|close", {"label": "settings"})
        return status, offer, released

    def test_check_install_and_restart_into_the_new_file(self):
        status, offer, released = self.check_in_settings_window()
        self.assertEqual(status, "ok", offer)
        self.assertEqual(offer["version"], "0.5.0")
        self.assertEqual(released, ["ok", None])

        status, offer = self.page.invoke("plugin:updater|check")
        self.assertEqual(status, "ok", offer)
        self.assertEqual(offer["currentVersion"], "0.4.1-beta.1")
        self.assertEqual(offer["version"], "0.5.0")
        self.assertEqual(offer["body"], "Faster scans")
        self.assertEqual(offer["rawJson"]["version"], "0.5.0")
        self.assertNotIn("url", offer)

        channel = "updater://progress/e2e"
        self.assertIs(self.page.collect(channel), True)
        pid = process_running(self.target)
        self.assertIsNotNone(pid)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = [a.decode() for a in f.read().split(b"\0")[:-1]]
        self.assertEqual(self.page.invoke("plugin:updater|download_and_install", {"rid": offer["rid"], "onEvent": channel}),
                         ["ok", None])
        events = self.page.script("return window.__e2e[arguments[0]]", channel)
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": self.archive_size}})
        self.assertEqual(events[-1], {"event": "Finished"})
        self.assertEqual(sum(e["data"]["chunkLength"] for e in events[1:-1]), self.archive_size)
        with open(self.target) as f:
            self.assertEqual(f.read(), STAND_IN)
        self.assertTrue(os.access(self.target, os.X_OK))
        self.assertEqual(self.page.invoke("plugin:resources|close", {"rid": offer["rid"]}), ["ok", None])

        # The restart ends the process at once: the driver may lose the page before it answers.
        try:
            self.page.script("window.__TESSELLAR_IPC__.invoke('plugin:process|restart'); return true")
        except WebDriverError:
            pass
        deadline = time.monotonic() + 20
        recorded = []
        while len(recorded) < len(arguments) and time.monotonic() < deadline:
            time.sleep(0.1)
            if os.path.exists(self.record):
                with open(self.record) as f:
                    recorded = f.read().splitlines()
        self.assertEqual(recorded, [self.target, *arguments[1:]])
        self.assertIn("second one", recorded)


if __name__ == "__main__":
    UpdaterEndToEnd.binary = sys.argv[1]
    os.makedirs(sys.argv[2], exist_ok=True)
    run_suite_tests(suite_name(sys.argv))
