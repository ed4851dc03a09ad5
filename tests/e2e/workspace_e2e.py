"""End-to-end checks of the main window's workspace in the real application under Xvfb.

    python3 workspace_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import os
import sys
import time

from webdriver import App, AppTestCase, outbound_attempts, run_suite, take_outbound_attempts, wait_until

TITLE = "return document.querySelector('.top-bar-title')?.textContent.trim()"


class WorkspaceEndToEnd(AppTestCase):
    settings = {"welcome_completed": True, "language": "en-US", "theme": "light"}

    def setUp(self):
        self.page.switch_to(self.main)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.main = cls.page.window_handle()
        cls.page.wait_for("return !!document.querySelector('.app-panel--dashboard-ready .dashboard')")

    def click_nav(self, label):
        self.page.script(
            "const [label] = arguments;"
            "[...document.querySelectorAll('.nav-item')].find(b => b.textContent.trim() === label).click()", label)

    def other_windows(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            other = [handle for handle in self.page.window_handles() if handle != self.main]
            if other:
                return other
            time.sleep(0.1)
        return []

    def settings_value(self, key):
        status, settings = self.page.invoke("get_settings")
        self.assertEqual(status, "ok", settings)
        return settings[key]

    def test_completed_welcome_opens_the_workspace_and_navigation_changes_the_title(self):
        self.assertFalse(self.page.script("return !!document.querySelector('.app-panel--welcome')"))
        self.assertEqual(self.page.wait_for(TITLE), "Environments")
        for label in ("Templates", "Projects", "Feedback", "Environments"):
            self.click_nav(label)
            self.assertEqual(self.page.wait_for(f"{TITLE} === arguments[0] && arguments[0]", 10, label), label)

    def test_theme_and_language_reach_the_settings_and_the_settings_window(self):
        self.page.click(".theme-tab:nth-child(3)")
        self.page.wait_for("return document.documentElement.getAttribute('data-theme') === 'dark'")
        self.page.click(".lang-select__trigger")
        self.page.click(".lang-select__option:nth-child(3)")
        self.page.wait_for("return document.documentElement.lang === 'fr-FR'")
        self.assertEqual(self.page.wait_for(TITLE), "Environnements")
        self.assertEqual(self.settings_value("theme"), "dark")
        self.assertEqual(self.settings_value("language"), "fr-FR")

        self.page.click(".nav-item--settings")
        self.page.wait_for("return document.querySelector('.nav-item--settings').classList.contains('active')")
        other = self.other_windows()
        self.assertEqual(len(other), 1)
        self.page.switch_to(other[0])
        self.page.wait_for("return document.readyState === 'complete' && !!document.querySelector('.app-viewport--settings')")
        self.assertEqual(self.page.script("return window.__TESSELLAR_META__.windowLabel"), "settings")
        self.assertEqual(self.page.script("return document.documentElement.lang"), "fr-FR")
        self.assertEqual(self.page.script("return document.documentElement.getAttribute('data-theme')"), "dark")

        # A later choice in the main window reaches the open settings window by its event.
        self.page.switch_to(self.main)
        self.page.click(".lang-select__trigger")
        self.page.click(".lang-select__option:nth-child(2)")
        self.page.switch_to(other[0])
        self.page.wait_for("return document.documentElement.lang === 'es-ES'")
        self.page.switch_to(self.main)
        self.assertEqual(self.page.invoke("plugin:window|close", {"label": "settings"}), ["ok", None])
        self.page.wait_for("return !document.querySelector('.nav-item--settings').classList.contains('active')")

        # The other checks read the window in English and the light theme.
        self.page.click(".theme-tab:nth-child(2)")
        self.page.wait_for("return !document.documentElement.hasAttribute('data-theme')")
        self.page.click(".lang-select__trigger")
        self.page.click(".lang-select__option:nth-child(1)")
        self.page.wait_for("return document.documentElement.lang === 'en-US'")

    def test_volume_bar_lists_the_disks_of_this_machine(self):
        status, scan = self.page.invoke("scan_disks_cmd")
        self.assertEqual(status, "ok", scan)
        self.click_nav("Environments")
        names = [disk["name"] for disk in scan["disks"]]
        shown = self.page.wait_for(
            "const names = [...document.querySelectorAll('.disk-list-name')].map(e => e.textContent.trim());"
            "return names.length === arguments[0] && names", 20, len(names))
        self.assertEqual(shown, names)
        active = self.page.script("return document.querySelector('.disk-list-name--active')?.textContent.trim()")
        internal = [disk["name"] for disk in scan["disks"] if disk["kind"] == "internal"]
        self.assertEqual(active, (internal or names)[0])
        self.page.async_script("const done = arguments[arguments.length - 1];"
                               "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        shot = self.page.screenshot(os.path.join(self.artefacts, "workspace.png"))
        self.assertTrue(shot.startswith(b"\x89PNG"))


class LoopbackGuard(AppTestCase):
    """The guard every suite runs under: the real program with its update check on looks its
    update host up when the workspace mounts, and the guard refuses and records that."""

    settings = {"welcome_completed": True, "language": "en-US", "theme": "light", "auto_check_update": True}

    @classmethod
    def setUpClass(cls):
        cls.app = App(cls.binary, settings=cls.settings)
        cls.page = cls.app.session

    def test_an_update_check_left_on_is_refused_and_recorded(self):
        root = self.app.root
        wait_until(lambda: outbound_attempts(root), 60, "the update check was never attempted")
        attempts = take_outbound_attempts(root)
        self.assertTrue(all(attempt.endswith(" resolve updates.tessellar.studio") for attempt in attempts), attempts)


if __name__ == "__main__":
    run_suite(sys.argv)
