"""End-to-end checks of the environments page in the real application under Xvfb, with the
micromamba stand-in as the private toolchain's micromamba of the temporary HOME.

    TESSELLAR_E2E_STAND_INS=<folder-of-the-stand-ins> \
        python3 environments_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import json
import os
import re
import shutil
import sys
import time

from webdriver import App, AppTestCase, data_root, make_root, path_without, place, run_suite

# The rows whose interpreter is arguments[0]; the volume may hold other installations too.
ROWS_OF = ("[...document.querySelectorAll('.conda-env-row')]"
           ".filter(row => row.querySelector('.conda-env-meta__path')?.textContent.trim() === arguments[0])")
# Picks the chosen volume in the top bar again, which scans it afresh.
CLICK_ACTIVE_VOLUME = "document.querySelector('.disk-list-name--active').click()"
# The marker by which the prepared environment's row is clicked.
CARD = ".conda-env-row[data-e2e-prepared]"

# Records every state of the rows' progress bars as the page renders them.
WATCH_PROGRESS = """
window.__progressSeen = [];
const note = () => {
  for (const bar of document.querySelectorAll('.conda-env-progress')) {
    const seen = {value: bar.getAttribute('aria-valuenow'), text: bar.getAttribute('title')};
    const last = window.__progressSeen[window.__progressSeen.length - 1];
    if (!last || last.value !== seen.value || last.text !== seen.text) window.__progressSeen.push(seen);
  }
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, attributes: true});
"""


# Hands `arguments[0]` to the page's manifest chooser as the file "arguments[1]" the user picked.
CHOOSE_MANIFEST = """
const input = document.querySelector('.conda-env-import-input');
const chosen = new DataTransfer();
chosen.items.add(new File([arguments[0]], arguments[1], {type: 'application/x-yaml'}));
input.files = chosen.files;
input.dispatchEvent(new Event('change', {bubbles: true}));
"""


def make_private_env(home, name):
    """A private environment <data root>/envs/<name>."""
    return make_env(os.path.join(data_root(home), "envs", name))


def make_env(prefix):
    """An environment at `prefix`: conda-meta with its python record, an interpreter that can be
    started and a few library files."""
    os.makedirs(os.path.join(prefix, "conda-meta"))
    os.makedirs(os.path.join(prefix, "bin"))
    site = os.path.join(prefix, "lib", "python3.11", "site-packages")
    os.makedirs(site)
    with open(os.path.join(prefix, "conda-meta", "python-3.11.9-0.json"), "w") as f:
        json.dump({"name": "python", "version": "3.11.9"}, f)
    shutil.copy("/bin/sleep", os.path.join(prefix, "bin", "python"))
    with open(os.path.join(site, "geo.py"), "w") as f:
        f.write("print('geo')\n")
    return prefix


def install_stand_in_toolchain(home):
    """The whole private toolchain of stand-ins (micromamba, its Python, a gcloud whose version run
    succeeds with STANDIN_GCLOUD_VERSION=ok), so that the page counts it as installed."""
    install_stand_in_micromamba(home)
    root = data_root(home)
    place(os.path.join(root, "env", "bin", "python"), '#!/bin/sh\nexec python3 "$@"\n')
    place(os.path.join(root, "google-cloud-sdk", "bin", "gcloud"),
          source=os.path.join(os.environ["TESSELLAR_E2E_STAND_INS"], "gcloud"))


def install_stand_in_micromamba(home):
    """The stand-in as the private toolchain's micromamba, which imports run."""
    target = os.path.join(data_root(home), "mamba", "bin", "micromamba")
    os.makedirs(os.path.dirname(target))
    shutil.copyfile(os.path.join(os.environ["TESSELLAR_E2E_STAND_INS"], "micromamba"), target)
    os.chmod(target, 0o755)


# The terminal emulators the activation looks for on PATH.
TERMINAL_EMULATORS = {"xdg-terminal-exec", "x-terminal-emulator", "gnome-terminal", "kgx", "ptyxis", "konsole",
                      "xfce4-terminal", "mate-terminal", "tilix", "alacritty", "kitty", "foot", "wezterm", "xterm"}


def wait_for_file(path, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not os.path.isfile(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} was never written")
        time.sleep(0.1)


class EnvironmentsEndToEnd(AppTestCase):
    settings = {"welcome_completed": True, "language": "en-US", "theme": "light"}

    @classmethod
    def setUpClass(cls):
        cls.home = make_root()
        cls.geo = make_private_env(cls.home, "geo")
        cls.python = os.path.join(cls.geo, "bin", "python")
        # A conda installation elsewhere on the volume, one of whose environments the data root
        # links to.
        cls.conda_root = os.path.realpath(make_env(os.path.join(cls.home, "miniconda3")))
        linked = make_env(os.path.join(cls.conda_root, "envs", "linked"))
        cls.linked_python = os.path.join(linked, "bin", "python")
        os.symlink(linked, os.path.join(data_root(cls.home), "envs", "linked-link"))
        install_stand_in_micromamba(cls.home)
        # The stand-in makes environments of real files and keeps a copy of each manifest it is given.
        cls.given = os.path.join(cls.home, "micromamba-given.yml")
        stand_in_env = {"STANDIN_CONDA_ENVS": "1", "STANDIN_MANIFEST_COPY": cls.given,
                        "TERMINAL": None, "PATH": path_without(TERMINAL_EMULATORS)}
        cls.app = App(cls.binary, root=cls.home, settings=cls.settings, env=stand_in_env)
        cls.page = cls.app.session
        cls.page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")

    def rows_of_prepared(self):
        return self.page.script(f"return {ROWS_OF}.map(row => row.querySelector('.conda-env-name__text').textContent.trim())",
                                self.python)

    def card_text(self, css):
        return self.page.script(
            f"return document.querySelector('{CARD} {css}')?.textContent.trim()")

    def choose_menu_option(self, label):
        self.page.click(f"{CARD} .conda-env-more-btn")
        self.assertTrue(self.page.wait_for(
            "const option = [...document.querySelectorAll('.right-mouse-menu .right-mouse-menu__option')]"
            ".find(o => o.textContent.trim() === arguments[0]);"
            "option?.setAttribute('data-e2e-chosen', ''); return !!option", 20, label))
        self.page.click(".right-mouse-menu [data-e2e-chosen]")

    def failure_line(self):
        return self.page.script("return document.querySelector('.conda-env-delete-error')?.textContent.trim() || ''")

    def export_to_downloads(self):
        """Exports the prepared environment through its menu; answers the file written."""
        exported = os.path.join(self.home, "Downloads", "geo.environment.yml")
        self.assertFalse(os.path.exists(exported))
        self.choose_menu_option("Export")
        wait_for_file(exported)
        self.page.wait_for(f"return document.querySelector('{CARD} .conda-env-more-btn')?.disabled === false")
        self.assertEqual(self.failure_line(), "")
        with open(exported) as f:
            manifest = f.read().splitlines()
        self.assertIn("name: geo", manifest)
        self.assertIn("  - python=3.11", manifest)
        return exported

    def open_delete_confirmation(self):
        self.page.click(f"{CARD} .conda-env-more-btn")
        danger = ".right-mouse-menu .right-mouse-menu__option--danger"
        self.assertEqual(self.page.wait_for(f"return document.querySelector('{danger}')?.textContent.trim()"),
                         "Delete")
        self.page.click(danger)
        return self.page.wait_for(
            "return document.querySelector('.confirm-modal .confirm-modal__message')?.textContent.trim()")

    def test_a_private_environment_is_listed_exported_deleted_with_progress_and_imported_again(self):
        self.page.wait_for(f"return {ROWS_OF}.length > 0", 90, self.python)
        self.assertEqual(self.rows_of_prepared(), ["geo"])
        self.page.script(f"{ROWS_OF}[0].setAttribute('data-e2e-prepared', '')", self.python)
        self.assertEqual(self.card_text(".conda-env-meta__version"), "3.11.9")
        shot = self.page.screenshot(os.path.join(self.artefacts, "environments.png"))
        self.assertTrue(shot.startswith(b"\x89PNG"))

        exported = self.export_to_downloads()

        # A cancelled confirmation keeps the environment.
        self.assertIn("geo", self.open_delete_confirmation())
        self.page.click(".confirm-modal .confirm-modal__btn--ghost")
        self.page.wait_for("return !document.querySelector('.confirm-modal')")
        self.assertTrue(os.path.isdir(self.geo))
        self.assertEqual(self.rows_of_prepared(), ["geo"])

        self.page.collect("cli-task-progress")
        self.page.collect("conda-delete-finished")
        self.page.script(WATCH_PROGRESS)
        self.open_delete_confirmation()
        self.page.click(".confirm-modal .confirm-modal__btn--danger")

        finished = self.page.collected("conda-delete-finished")
        self.assertEqual(finished, [{"taskId": "delete-conda-env-geo", "status": "finished",
                                     "result": {"envName": "geo", "prefix": os.path.realpath(self.geo)},
                                     "message": None}])
        self.page.wait_for(f"return {ROWS_OF}.length === 0", 20, self.python)
        self.assertFalse(os.path.exists(self.geo))
        self.assertFalse(self.page.script("return !!document.querySelector('.conda-env-delete-error')"))

        progress = [event["progress"] for event in self.page.script("return window.__e2e['cli-task-progress']")
                    if event.get("task_id", event.get("taskId")) == "delete-conda-env-geo"]
        self.assertTrue(progress, "no progress of the deletion")
        self.assertEqual(progress, sorted(progress))
        self.assertEqual(progress[-1], 1.0)

        seen = self.page.script("return window.__progressSeen")
        self.assertTrue(seen, "the page showed no progress bar")
        # The core may finish the deletion before the page draws a second state (its events then
        # arrive in one batch with the end), so the bar is only held to never going back here.
        values = [int(state["value"]) for state in seen]
        self.assertEqual(values, sorted(values))
        for state in seen:
            # Stage texts reach the user translated: never a stage key, never the core's own language.
            self.assertIsNone(re.fullmatch(r"[A-Za-z]+(\|.*)?", state["text"] or ""), state)
            self.assertIsNone(re.search(r"[\u4e00-\u9fff]", state["text"] or ""), state)

        # A fresh scan of the volume no longer finds it, and the page stays as it is.
        volume = self.page.script("return document.querySelector('.disk-list-name--active')?.textContent.trim()")
        status, scan = self.page.invoke("scan_conda_environments_cmd", {"args": {"volumeName": volume}})
        self.assertEqual(status, "ok", scan)
        self.assertNotIn(self.python, [env["pythonPath"] for installation in scan["installations"]
                                       for env in installation["environments"]])
        self.assertEqual(self.rows_of_prepared(), [])

        # The exported manifest, chosen on the page, makes the environment anew.
        with open(exported) as f:
            manifest = f.read()
        self.page.collect("conda-create-finished")
        self.page.script(CHOOSE_MANIFEST, manifest, os.path.basename(exported))
        finished = self.page.collected("conda-create-finished")
        self.assertEqual([(e["taskId"], e["status"]) for e in finished], [("import-conda-env-geo", "finished")], finished)
        self.page.wait_for(f"return {ROWS_OF}.length > 0", 30, self.python)
        self.assertEqual(self.rows_of_prepared(), ["geo"])
        self.assertTrue(os.path.isdir(os.path.join(self.geo, "conda-meta")))
        with open(self.given) as f:
            given = f.read().splitlines()
        self.assertIn("name: geo", given)
        self.assertIn("  - python=3.11", given)
        self.assertFalse(self.page.script("return !!document.querySelector('.conda-env-import-error')"))

    def test_activation_without_a_terminal_emulator_says_the_environment_is_active(self):
        self.page.wait_for(f"return {ROWS_OF}.length > 0", 90, self.python)
        self.page.script(f"{ROWS_OF}[0].setAttribute('data-e2e-activated', '')", self.python)
        dot = ".conda-env-row[data-e2e-activated] .conda-env-active-dot"
        self.page.click(dot)
        line = self.page.wait_for("return document.querySelector('.conda-env-delete-error')?.textContent.trim()", 30)
        self.assertEqual(line, "“geo” is active, but the terminal could not be opened: "
                               "no terminal emulator was found. Install one or set $TERMINAL.")
        self.assertEqual(self.page.script(f"return document.querySelector('{dot}').getAttribute('aria-pressed')"), "true")
        with open(os.path.join(data_root(self.home), ".active_env")) as f:
            self.assertEqual(f.read(), "geo\n")


    def test_b_an_environment_reached_through_a_link_is_one_row(self):
        self.page.wait_for(f"return {ROWS_OF}.length > 0", 90, self.linked_python)
        # A full scan of the volume, as picking the chosen volume again starts, lists it once.
        volume = self.page.script("return document.querySelector('.disk-list-name--active')?.textContent.trim()")
        status, scan = self.page.invoke("scan_conda_environments_cmd", {"args": {"volumeName": volume}})
        self.assertEqual(status, "ok", scan)
        listed = [(installation["root"], env["name"]) for installation in scan["installations"]
                  for env in installation["environments"] if env["pythonPath"] == self.linked_python]
        self.assertEqual(listed, [(self.conda_root, "linked")])
        self.page.script(CLICK_ACTIVE_VOLUME)
        self.page.wait_for(f"return !document.querySelector('.conda-env-scanning-text') && {ROWS_OF}.length > 0",
                           90, self.linked_python)
        names = self.page.script(f"return {ROWS_OF}.map(row => row.querySelector('.conda-env-name__text').textContent.trim())",
                                 self.linked_python)
        self.assertEqual(names, ["linked"])
        keys = self.page.script("return [...document.querySelectorAll('.conda-env-row [data-env-key]')]"
                                ".map(card => card.getAttribute('data-env-key'))")
        self.assertEqual(len(keys), len(set(keys)), keys)


class FailingCreationEndToEnd(AppTestCase):
    """A create whose micromamba fails in the task, on a volume without environments."""

    settings = {"welcome_completed": True, "language": "en-US", "theme": "light"}

    @classmethod
    def setUpClass(cls):
        cls.home = make_root()
        install_stand_in_toolchain(cls.home)
        stand_in_env = {"STANDIN_CONDA_ENVS": "1", "STANDIN_ENV_FAIL": "create:1", "STANDIN_GCLOUD_VERSION": "ok"}
        cls.app = App(cls.binary, root=cls.home, settings=cls.settings, env=stand_in_env)
        cls.page = cls.app.session
        cls.page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")

    def test_a_creation_that_fails_in_its_task_says_so_with_the_tasks_text(self):
        add = ".add-conda-button[aria-label='Add environment']"
        self.page.wait_for(f"return document.querySelector(\"{add}\")?.disabled === false", 90)
        self.page.click(add)
        name = ".add-conda-modal input.form-control"
        self.page.wait_for(f"return !!document.querySelector('{name}')")
        self.page.type_text(name, "geo2")
        self.page.collect("conda-create-finished")
        self.page.click(".add-conda-modal .env-dialog__btn--primary")

        finished = self.page.collected("conda-create-finished")
        self.assertEqual([(e["taskId"], e["status"]) for e in finished], [("create-conda-env-geo2", "failed")], finished)
        self.assertTrue(finished[0]["message"])
        ended = self.page.wait_for(
            "const card = document.querySelector('.conda-env-item--ended[role=alert]');"
            "return card && [card.querySelector('.conda-env-ended__text').textContent.trim(),"
            " card.querySelector('.conda-env-ended__detail')?.textContent.trim()]", 20)
        self.assertEqual(ended, ["Creating “geo2” failed.", finished[0]["message"].strip()])
        self.page.screenshot(os.path.join(self.artefacts, "environments-create-failed.png"))

        self.page.click(".conda-env-item--ended .conda-env-cancel-btn")
        self.page.wait_for("return !document.querySelector('.conda-env-item--ended')")
        self.assertFalse(os.path.exists(os.path.join(data_root(self.home), "envs", "geo2", "conda-meta")))


if __name__ == "__main__":
    run_suite(sys.argv)
