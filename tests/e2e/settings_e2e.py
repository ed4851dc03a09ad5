"""End-to-end checks of the settings window in the real application under Xvfb.

    python3 settings_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import glob
import json
import os
import pathlib
import subprocess
import sys

from webdriver import App, AppTestCase, config_folder, log_folder, make_root, run_suite, wait_until


def settings_file(root):
    return os.path.join(config_folder(root), "settings.json")


def write_settings(root, document):
    path = settings_file(root)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(document, f)


def stored_settings(root):
    with open(settings_file(root)) as f:
        return json.load(f)


def revealed_items(record):
    try:
        with open(record) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


CLICK = "const target = document.querySelector(arguments[0]); if (!target) return false; target.click(); return true;"
# Clicks the first element matching the selector whose text is the given one.
CLICK_TEXT = """
const match = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
if (!match) return false;
match.click();
return true;
"""


class SettingsWindowEndToEnd(AppTestCase):
    """One application for the whole suite: its main window opens the settings window once."""

    @classmethod
    def setUpClass(cls):
        root = make_root()
        # The session's file manager, which the log export asks to show the archive.
        cls.revealed = os.path.join(root, "revealed.txt")
        cls.file_manager = subprocess.Popen([os.environ["TESSELLAR_E2E_FILE_MANAGER"], cls.revealed],
                                            stdout=subprocess.PIPE, text=True)
        assert cls.file_manager.stdout.readline().strip() == "ready"
        write_settings(root, {"theme": "system", "language": "en-US", "welcome_completed": True,
                              "last_position": None, "last_update_check_at": None, "auto_check_update": False})
        cls.app = App(cls.binary, root=root)
        cls.page = cls.app.session
        cls.page.wait_for("return document.readyState === 'complete' && !!document.querySelector('.dashboard')")
        cls.main = cls.page.window_handle()
        cls.page.wait_for("return !!document.querySelector('button[aria-label=\"Settings\"]')")
        assert cls.page.script(CLICK, 'button[aria-label="Settings"]')
        cls.settings = wait_until(lambda: next((h for h in cls.page.window_handles() if h != cls.main), None))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.file_manager.terminate()
        cls.file_manager.wait(timeout=10)

    def in_settings(self):
        self.page.switch_to(self.settings)
        self.page.wait_for("return !!document.querySelector('.settings-window--standalone')")

    def in_main(self):
        self.page.switch_to(self.main)

    def app_log(self):
        path = os.path.join(log_folder(self.app.root), "tessellar_app.log")
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_1_opens_at_600_by_700(self):
        self.in_settings()
        size = self.page.script("return [window.innerWidth, window.innerHeight]")
        self.assertEqual(size, [600, 700])
        self.assertEqual(self.page.invoke("plugin:window|title"), ["ok", "Settings"])
        self.assertEqual(self.page.script("return document.querySelector('.settings-window-title').textContent"),
                         "General")
        self.page.screenshot(os.path.join(self.artefacts, "settings-window.png"))

    def test_1b_signing_in_without_a_toolchain_says_so_and_offers_it(self):
        self.in_settings()
        self.assertTrue(self.page.script(CLICK_TEXT, ".settings-tab-label", "Google Cloud"))
        logged_before = len(self.app_log())
        self.assertTrue(self.page.script(CLICK_TEXT, ".settings-action-btn", "Sign In"))
        hint = self.page.wait_for(
            "const hint = [...document.querySelectorAll('[role=status]')].find((e) => e.offsetParent !== null);"
            "return hint && hint.textContent.trim()")
        self.assertTrue(hint.startswith("The Google Cloud tool is not installed yet, so Google sign-in cannot start."), hint)
        self.page.wait_for("return [...document.querySelectorAll('button')]"
                           ".some((b) => b.offsetParent !== null && b.textContent.trim() === 'Install the local toolchain')")
        # The core's refusal reaches its log through the page's report.
        wait_until(lambda: "source=invoke" in self.app_log()[logged_before:])
        self.page.wait_for("return [...document.querySelectorAll('.settings-action-btn')]"
                           ".some((b) => b.offsetParent !== null && b.textContent.trim() === 'Sign In' && !b.disabled)")

    def test_2_a_language_chosen_there_is_stored_and_reaches_the_main_window(self):
        self.in_settings()
        self.assertTrue(self.page.script(CLICK_TEXT, ".settings-tab-label", "General"))
        self.assertTrue(self.page.script(CLICK, 'button[aria-label="Language"]'))
        self.page.wait_for("return !!document.querySelector('[role=listbox]')")
        self.assertTrue(self.page.script(CLICK_TEXT, "[role=option]", "Français"))
        wait_until(lambda: stored_settings(self.app.root).get("language") == "fr-FR")
        self.page.wait_for("return document.querySelector('.settings-window-title').textContent === 'Général'")
        self.in_main()
        self.page.wait_for("return document.documentElement.lang === 'fr-FR'")
        tabs = self.page.script("return [...document.querySelectorAll('.theme-tab')].map((t) => t.textContent.trim())")
        self.assertEqual(tabs, ["Selon le système", "Clair", "Sombre"])

    def test_3_export_logs_writes_the_archive_into_downloads(self):
        self.in_settings()
        self.assertTrue(self.page.script(CLICK_TEXT, ".settings-tab-label", "Données et confidentialité"))
        self.page.wait_for("return !!document.querySelector('button[aria-label=\"Exporter les journaux\"]')")
        self.assertTrue(self.page.script(CLICK, 'button[aria-label="Exporter les journaux"]'))
        hint = self.page.wait_for(
            "const hint = [...document.querySelectorAll('[role=status]')].find((e) => e.offsetParent !== null);"
            "return hint && hint.textContent.trim()")
        self.assertEqual(hint, "Exporté dans votre dossier Téléchargements")
        archives = glob.glob(os.path.join(self.app.root, "Downloads", "Tessellar-logs-*.zip"))
        self.assertEqual(len(archives), 1, archives)
        # The file manager is asked on the main loop after the answer; its record can come later.
        shown = wait_until(lambda: revealed_items(self.revealed))
        self.assertEqual(shown, [pathlib.Path(archives[0]).resolve().as_uri()])
        # The page says where the archive went, and shows it again on request.
        saved = self.page.wait_for("return document.querySelector('.exported-file__path')?.textContent.trim()")
        self.assertEqual(saved, f"Enregistré dans {archives[0]}")
        self.assertTrue(self.page.script(CLICK_TEXT, ".exported-file__reveal", "Afficher dans le dossier"))
        shown = wait_until(lambda: len(revealed_items(self.revealed)) == 2 and revealed_items(self.revealed))
        self.assertEqual(shown, [pathlib.Path(archives[0]).resolve().as_uri()] * 2)

    def test_5_the_sound_previews_load_from_the_application(self):
        self.in_settings()
        self.assertTrue(self.page.script(CLICK_TEXT, ".settings-tab-label", "Général"))
        # The player takes the clips the page serves; their metadata loads.
        states = self.page.wait_for(
            "const audios = [...document.querySelectorAll('audio.settings-sound-audio')];"
            "return audios.length === 2 && audios.every((a) => a.readyState >= 1)"
            " && audios.map((a) => [a.src.slice(0, 5), a.error])")
        self.assertEqual(states, [["blob:", None], ["blob:", None]])
        self.assertNotIn("Resource error", self.app_log())

    def test_4_opening_again_brings_back_the_same_window(self):
        self.in_main()
        self.assertTrue(self.page.script(CLICK, 'button[aria-label="Réglages"]'))
        status, labels = self.page.invoke("plugin:window|get_all_windows")
        self.assertEqual(status, "ok")
        self.assertEqual(sorted(labels), ["main", "settings"])
        self.assertEqual(len(self.page.window_handles()), 2)
        self.assertEqual(self.page.invoke("plugin:window|is_visible", {"label": "settings"}), ["ok", True])


if __name__ == "__main__":
    run_suite(sys.argv)
