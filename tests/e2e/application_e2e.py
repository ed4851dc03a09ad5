"""End-to-end checks of the whole application (start-up, set-up step, dispatcher) under Xvfb.

    python3 application_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import os
import sys
import time

from webdriver import AppTestCase, run_suite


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


if __name__ == "__main__":
    run_suite(sys.argv)
