"""End-to-end checks of the whole application (start-up, set-up step, dispatcher) under Xvfb.

    python3 application_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import json
import os
import sys
import time
import unittest

from webdriver import (PAGE_UP, AppTestCase, app_environment, child_pids, log_folder, make_root, process_name,
                       run_suite, start_without_webdriver, wait_until)

BRIDGE_MESSAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell", "bridge_messages.json")

# Sends one command whose argument text is exactly `raw`: the page's bridge encodes the arguments
# with JSON.stringify, which hands over the raw text once, for the marker object.
RAW_INVOKE = """
const [cmd, raw] = arguments;
const done = arguments[arguments.length - 1];
const stringify = JSON.stringify;
const marker = {};
JSON.stringify = function (value, ...rest) {
  if (value === marker) {
    JSON.stringify = stringify;
    return raw;
  }
  return stringify.call(JSON, value, ...rest);
};
window.__TESSELLAR_IPC__.invoke(cmd, marker).then(v => done(['ok', v]), e => done(['error', e]));
"""


class ApplicationEndToEnd(AppTestCase):
    def test_main_window_shows_the_entry_page_from_the_scheme(self):
        self.assertEqual(self.page.url(), "tessellar://localhost/index.html")
        self.assertEqual(self.page.invoke("plugin:window|is_visible"), ["ok", True])
        self.assertEqual(self.page.invoke("plugin:window|title"), ["ok", "Tessellar Studio"])
        # Inside the shell the page is the application, not the browser preview with its samples.
        self.assertNotIn("browser-preview", self.page.script("return document.body.innerText"))
        # A first run opens on the welcome panel, with the workspace built behind it.
        self.page.wait_for("return !!document.querySelector('.app-panel--welcome')"
                           " && !!document.querySelector('.app-panel--dashboard[aria-hidden=\"true\"] .dashboard')")
        self.page.async_script("const done = arguments[arguments.length - 1];"
                               "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        shot = self.page.screenshot(os.path.join(self.artefacts, "main-window.png"))
        self.assertTrue(shot.startswith(b"\x89PNG"))

    def test_command_round_trip(self):
        status, context = self.page.invoke("get_startup_context")
        self.assertEqual(status, "ok", context)
        self.assertEqual(context["version"], "0.4.1-beta.1")
        self.assertEqual(context["theme"], "system")
        self.assertIn(context["systemTheme"], ("light", "dark"))
        self.assertEqual(context["language"], "en-US")
        self.assertFalse(context["welcomeCompleted"])

    def test_theme_change_of_the_core_reaches_the_page(self):
        self.assertIs(self.page.collect("app-theme-changed"), True)
        status, _ = self.page.invoke("patch_settings", {"patch": {"theme": "dark"}})
        self.assertEqual(status, "ok")
        received = self.page.collected("app-theme-changed")
        self.assertEqual(received[0]["preference"], "dark")
        self.assertEqual(received[0]["resolvedTheme"], "dark")

    def test_second_launch_hands_its_template_over(self):
        self.assertIs(self.page.collect("tessellar-open-vqt"), True)
        template = os.path.join(self.app.root, "lab template.vqt")
        started = time.monotonic()
        self.assertEqual(self.app.launch_again(template), 0)
        self.assertLess(time.monotonic() - started, 10)
        received = self.page.collected("tessellar-open-vqt")
        self.assertEqual(received, [{"paths": [template]}])

    def test_raw_argument_texts_get_the_answers_the_headless_shell_gives(self):
        with open(BRIDGE_MESSAGES, encoding="utf-8") as f:
            cases = json.load(f)
        for case in cases:
            with self.subTest(case["name"]):
                self.assertEqual(self.page.async_script(RAW_INVOKE, case["cmd"], case["args"]),
                                 ["ok" if case["ok"] else "error", case["answer"]])
        # A lone surrogate the page puts into an argument itself gets the same refusal.
        lone = next(c for c in cases if "surrogate" in c["name"])
        self.assertEqual(self.page.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TESSELLAR_IPC__.invoke('show_system_notification', {title: '\\ud800', body: ''})"
            ".then(v => done(['ok', v]), e => done(['error', e]));"), ["error", lone["answer"]])

    def test_page_texts_cannot_forge_log_records(self):
        forged = "boom\n[2026-01-01][00:00:00][app][ERROR] forged"
        self.assertEqual(self.page.invoke("plugin:log|log", {"level": 5, "message": forged}), ["ok", None])
        self.assertEqual(self.page.invoke("report_frontend_error", {"payload": {"message": forged}}), ["ok", None])
        log_file = os.path.join(log_folder(self.app.root), "tessellar_app.log")
        with open(log_file, encoding="utf-8") as f:
            lines = [line for line in f if "forged" in line]
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].endswith("[webview][ERROR] boom\\n[2026-01-01][00:00:00][app][ERROR] forged\n"),
                        lines[0])
        self.assertIn("[frontend][ERROR] 【UI异常】source=unknown | boom\\n[2026-01-01]", lines[1])


class RelativeRuntimeFolder(unittest.TestCase):
    """A relative XDG_RUNTIME_DIR names no folder: it is gone before GLib or the web engine reads
    it, so nothing of theirs lands below the folder the application was started from."""

    def test_the_web_engine_never_gets_it_and_nothing_lands_below_the_start_folder(self):
        root = make_root()
        start_folder = os.path.join(root, "started here")
        os.makedirs(start_folder)
        output_path = os.path.join(root, "output.txt")
        app = start_without_webdriver(self, app_environment(root, {"XDG_RUNTIME_DIR": "run"}), output_path,
                                      cwd=start_folder)

        def page_up_or_ended():
            with open(output_path, encoding="utf-8", errors="replace") as output:
                return PAGE_UP in output.read() or app.poll() is not None

        wait_until(page_up_or_ended, 60, "the page never came up")
        self.assertIsNone(app.poll(), "the application ended")
        # The web engine's processes start with the environment the application has by then.
        web_processes = [pid for pid in child_pids(app.pid) if process_name(pid).startswith("WebKit")]
        self.assertTrue(web_processes)
        for pid in web_processes:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                variables = environ.read().split(b"\0")
            self.assertFalse([v for v in variables if v.startswith(b"XDG_RUNTIME_DIR=")], process_name(pid))
        self.assertEqual(os.listdir(start_folder), [])


if __name__ == "__main__":
    run_suite(sys.argv)
