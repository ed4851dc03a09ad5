"""End-to-end checks of the templates page in the real application under Xvfb.

    python3 templates_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import glob
import os
import sqlite3
import subprocess
import sys
import time

from webdriver import App, AppTestCase, make_root, run_suite

SETTINGS = {"welcome_completed": True, "language": "en-US", "theme": "light"}

# Clicks the navigation entry of the templates page.
OPEN_TEMPLATES = """
const entry = [...document.querySelectorAll('.nav-item--child')].find((item) => item.textContent.trim() === 'Templates');
if (!entry) return false;
entry.click();
return !!document.querySelector('.conda-template-panel');
"""
# The focused control, named by its label or class, and whether a dialog holds it.
FOCUSED = """
const control = document.activeElement;
return { name: control.getAttribute('aria-label') || control.className, inDialog: !!control.closest('.env-dialog') };
"""
ROW_NAMES = "return [...document.querySelectorAll('.conda-template-name')].map((name) => name.textContent.trim())"


def card(template_id):
    return f".conda-template-item[data-template-id=\"{template_id}\"]"


def more_button(template_id):
    return f".conda-template-row:has({card(template_id)}) .conda-template-more-btn"


def open_page(page):
    page.wait_for("return document.readyState === 'complete' && !!document.querySelector('.dashboard')", 60)
    page.wait_for(OPEN_TEMPLATES)


def database_of(home):
    found = glob.glob(os.path.join(home, "**", "tessellar.db"), recursive=True)
    assert len(found) == 1, found
    return found[0]


def launch_entry(app, path):
    """Installs the desktop entry for the program into the application's XDG_DATA_HOME and opens
    `path` with it as a file manager does; answers the launcher's exit status."""
    install = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "install-desktop.sh")
    subprocess.run(["bash", install, app.binary], env=app.env, check=True, timeout=60, stdout=subprocess.DEVNULL)
    entry = os.path.join(app.env["XDG_DATA_HOME"], "applications", "com.geo.tessellar.desktop")
    return subprocess.run(["gio", "launch", entry, path], env=app.env, timeout=20).returncode


def wait_for_vqt(folder, timeout=20.0):
    """The first template file that appears in `folder`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = glob.glob(os.path.join(folder, "*.vqt"))
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError(f"no template file in {folder}")


class TemplatesPageTestCase(AppTestCase):
    """A fresh HOME whose application shows the templates page."""

    @classmethod
    def setUpClass(cls):
        cls.home = make_root()
        cls.app = App(cls.binary, root=cls.home, settings=SETTINGS)
        cls.page = cls.app.session
        open_page(cls.page)


class TemplatesEndToEnd(TemplatesPageTestCase):
    def choose_in_menu(self, template_id, label):
        # The menu closes on scroll, and a scroll's event comes a frame later: let it pass before the click.
        self.page.async_script(
            "const done = arguments[arguments.length - 1];"
            "document.querySelector(arguments[0]).scrollIntoView({block: 'center'});"
            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", more_button(template_id))
        self.page.click(more_button(template_id))
        item = self.page.wait_for(
            "return [...document.querySelectorAll('.right-mouse-menu [role=menuitem]')]"
            ".map((entry) => entry.textContent.trim())", 10)
        self.assertIn(label, item)
        self.page.script("[...document.querySelectorAll('.right-mouse-menu [role=menuitem]')]"
                         ".find((entry) => entry.textContent.trim() === arguments[0]).click()", label)

    def test_a_second_launch_with_50000_files_keeps_the_window_answering_and_says_how_many_it_did_not_open(self):
        self.page.wait_for(f"return !!document.querySelector('{card('remoteSensing')}')", 30)
        # The page measures its round trips to the core while the files arrive.
        self.page.script(
            "window.__answerTimes = []; window.__measuring = true;"
            "(async () => { while (window.__measuring) {"
            "  const started = performance.now();"
            "  await window.__TESSELLAR_IPC__.invoke('get_app_version');"
            "  window.__answerTimes.push(performance.now() - started);"
            "  await new Promise((next) => setTimeout(next, 20));"
            "} })();")
        paths = [f"/t/{i:05}.vqt" for i in range(50000)]
        self.assertEqual(self.app.launch_again(*paths, timeout=60), 0)
        notice = self.page.wait_for(
            "return document.querySelector('.unopened-templates__text')?.textContent.trim()", 60)
        self.assertEqual(notice, "One template file is opened at a time: 49999 others were not opened.")
        times = self.page.script("window.__measuring = false; return window.__answerTimes")
        self.assertGreater(len(times), 0)
        # Seconds of a frozen window, not the milliseconds of a busy machine.
        self.assertLess(max(times), 3000, times)
        # The first file does not exist: its import says so.
        self.page.wait_for("return !!document.querySelector('.conda-template-import-error')", 30)
        self.page.press("Escape")
        self.page.wait_for("return !document.querySelector('.conda-template-import-error')")
        self.page.click(".unopened-templates__close")
        self.page.wait_for("return !document.querySelector('.unopened-templates')")

    def test_an_exported_preset_opened_by_a_second_launch_is_imported_selected_and_deleted(self):
        self.page.wait_for(f"return !!document.querySelector('{card('remoteSensing')}')", 30)
        presets = self.page.script(ROW_NAMES)
        self.assertEqual(presets, ["Basic geospatial analysis", "Climate, ocean & fluid science", "Remote sensing AI & spatial ML"])

        downloads = os.path.join(self.home, "Downloads")
        self.choose_in_menu("climateScience", "Export")
        exported = wait_for_vqt(downloads)
        self.assertTrue(exported.endswith(".vqt"), exported)
        self.assertFalse(self.page.script("return !!document.querySelector('.conda-template-delete-error')"))

        # The file manager opens the file with the installed desktop entry: a second start, which
        # passes it to this one.
        self.assertEqual(launch_entry(self.app, exported), 0)
        # The file holds a listed template's name: the page asks before it makes a second one.
        title = self.page.wait_for(
            "return document.querySelector('.confirm-modal .confirm-modal__title')?.textContent.trim()", 30)
        self.assertEqual(title, f"A template named “{presets[1]}” already exists")
        self.page.click_text(".confirm-modal button", "Import a copy")
        selected = self.page.wait_for(
            "const active = document.querySelector('.conda-template-item[aria-current=\"true\"]');"
            "return active && {id: active.dataset.templateId, name: active.getAttribute('aria-label')}", 30)
        self.assertTrue(selected["id"] not in ("geospatial", "climateScience", "remoteSensing"), selected)
        self.assertEqual(selected["name"], presets[1])
        self.assertEqual(len(self.page.script(ROW_NAMES)), 4)
        self.assertEqual(self.page.wait_for(
            "return document.querySelector('.right-pane-env-name')?.textContent.trim()"), presets[1])
        shot = self.page.screenshot(os.path.join(self.artefacts, "templates.png"))
        self.assertTrue(shot.startswith(b"\x89PNG"))

        self.choose_in_menu(selected["id"], "Delete")
        message = self.page.wait_for(
            "return document.querySelector('.confirm-modal .confirm-modal__message')?.textContent.trim()")
        self.assertIn(presets[1], message)
        self.page.click(".confirm-modal .confirm-modal__btn--danger")
        self.page.wait_for(f"return !document.querySelector('{card(selected['id'])}')", 20)
        # The page lists again after a deletion: wait for the rows of that list, not the gap before it.
        rows = self.page.wait_for(
            "const names = [...document.querySelectorAll('.conda-template-name')].map((name) => name.textContent.trim());"
            "return names.length > 0 && names", 20)
        self.assertEqual(rows, presets)
        self.assertFalse(self.page.script("return !!document.querySelector('.conda-template-item[aria-current=\"true\"]')"))
        status, listing = self.page.invoke("list_conda_templates_cmd", {"payload": {"language": "en-US"}})
        self.assertEqual(status, "ok", listing)
        self.assertEqual([entry["id"] for entry in listing["templates"]], ["geospatial", "climateScience", "remoteSensing"])

    def test_the_template_editor_keeps_tab_inside_and_closes_on_escape(self):
        add = ".add-conda-template-button[data-action='add']"
        self.page.wait_for("return !!document.querySelector(arguments[0])", 20.0, add)
        self.page.script("document.querySelector(arguments[0]).focus()", add)
        self.page.press("Enter")
        self.page.wait_for("return document.activeElement?.classList.contains('template-name-input')")
        first = self.page.script(FOCUSED)
        controls = self.page.script(
            "return [...document.querySelectorAll('.env-dialog button:not([disabled]), .env-dialog input:not([disabled])')]"
            ".filter((control) => control.tabIndex >= 0).length")
        stops = []
        for _ in range(controls):
            self.page.press("Tab")
            stops.append(self.page.script(FOCUSED))
        # Tab never leaves for the navigation behind, and after the last control it comes round.
        self.assertEqual([stop for stop in stops if not stop["inDialog"]], [])
        self.assertEqual(stops[-1], first)
        self.page.press("Shift", "Tab")
        self.assertEqual(self.page.script(FOCUSED), stops[-2])
        self.page.press("Escape")
        self.page.wait_for("return !document.querySelector('.env-dialog')")
        self.assertTrue(self.page.script("return document.activeElement === document.querySelector(arguments[0])", add))


# Counts the duplicate-name questions the page asks from now on.
COUNT_QUESTIONS = """
window.__questions = 0;
new MutationObserver((records) => {
  for (const record of records) for (const node of record.addedNodes) {
    if (node.nodeType === 1 && (node.matches('.confirm-modal') || node.querySelector('.confirm-modal'))) window.__questions += 1;
  }
}).observe(document.body, {childList: true, subtree: true});
"""
# The page's clock runs ahead, as if the user took that long to answer.
CLOCK_AHEAD = "const real = Date.now.bind(Date); Date.now = () => real() + arguments[0];"


class OpenedTemplateEndToEnd(TemplatesPageTestCase):
    """A template file of a listed name handed over by a second launch, answered slowly."""

    def test_the_duplicate_question_comes_once_and_the_file_is_imported_once(self):
        self.page.wait_for(f"return !!document.querySelector('{card('climateScience')}')", 30)
        file = os.path.join(self.home, "climate.vqt")
        status, answer = self.page.invoke("export_conda_template_cmd", {"payload": {
            "templateId": "climateScience", "language": "en-US", "outputPath": file, "saveToDownloads": False}})
        self.assertEqual(status, "ok", answer)
        name = self.page.script(f"return document.querySelector('{card('climateScience')}').getAttribute('aria-label')")
        self.page.script(COUNT_QUESTIONS)

        self.assertEqual(self.app.launch_again(file), 0)
        title = self.page.wait_for(
            "return document.querySelector('.confirm-modal .confirm-modal__title')?.textContent.trim()", 30)
        self.assertEqual(title, f"A template named “{name}” already exists")
        self.page.script(CLOCK_AHEAD, 10000)
        self.page.click_text(".confirm-modal button", "Import a copy")
        note = self.page.wait_for(
            "return document.querySelector('.conda-template-imported[role=status]')?.textContent.trim()", 30)
        self.assertEqual(note, "Imported from “climate.vqt”.")

        # A later file goes through the same intake: by its failure, whatever the first left behind has run.
        self.assertEqual(self.app.launch_again(os.path.join(self.home, "missing.vqt")), 0)
        self.page.wait_for("return !!document.querySelector('.conda-template-import-error')", 30)
        self.page.press("Escape")
        self.assertEqual(self.page.script("return window.__questions"), 1)
        status, listing = self.page.invoke("list_conda_templates_cmd", {"payload": {"language": "en-US"}})
        self.assertEqual(status, "ok", listing)
        self.assertEqual([entry["name"] for entry in listing["templates"]].count(name), 2)


class RefusedListingEndToEnd(AppTestCase):
    """A core whose template store cannot be read shows the failure line, not an empty list."""

    @classmethod
    def setUpClass(cls):
        home = make_root()
        first = App(cls.binary, root=home, settings=SETTINGS)
        open_page(first.session)
        assert first.quit()
        with sqlite3.connect(database_of(home)) as db:
            db.execute("DROP VIEW v_conda_templates_active")
        cls.app = App(cls.binary, root=home)
        cls.page = cls.app.session
        open_page(cls.page)

    def test_the_failure_line_shows(self):
        line = self.page.wait_for(
            "return document.querySelector('.conda-template-status[role=alert]')?.textContent.trim()", 30)
        self.assertEqual(line, "Failed to load templates. Please try again.")
        self.assertEqual(self.page.script("return document.querySelectorAll('.conda-template-row').length"), 0)
        self.assertFalse(self.page.script("return !!document.querySelector('.add-conda-template-button')"))


if __name__ == "__main__":
    run_suite(sys.argv)
