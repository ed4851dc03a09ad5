"""End-to-end walks through the first-run welcome flow of the real application under Xvfb, with
the toolchain stand-ins at the private toolchain's paths of a fresh HOME.

    python3 welcome_e2e.py <path-to-tessellar-studio> <artefact-folder> <folder-of-the-stand-ins> [walk]

With a walk, only the walk whose name holds that text runs.
"""

import functools
import hashlib
import http.server
import json
import os
import shutil
import sys
import tarfile
import tempfile
import threading
import time
import unittest

from webdriver import (App, config_folder, data_folders_without_desktop_entries, data_root, free_port, make_root,
                       place, run_suite_tests, suite_name)

STAND_INS = ""
TOKEN = "ya29.standin-token"
# The stand-in gcloud answers its version run and, while the credentials exist, a token.
STAND_IN_ENV = {"STANDIN_GCLOUD_VERSION": "ok", "STANDIN_ADC_TOKEN": TOKEN}


def settings_file(home):
    return os.path.join(config_folder(home), "settings.json")


def gcloud_path(home):
    return os.path.join(data_root(home), "google-cloud-sdk", "bin", "gcloud")


def install_stand_in_gcloud(home):
    place(gcloud_path(home), source=os.path.join(STAND_INS, "gcloud"))


def seed_toolchain(home, signed_in, gcloud_works=True):
    """A ready private toolchain, as an earlier installation left it."""
    root = data_root(home)
    place(os.path.join(root, "mamba", "bin", "micromamba"), source=os.path.join(STAND_INS, "micromamba"))
    place(os.path.join(root, "env", "bin", "python"), '#!/bin/sh\nexec python3 "$@"\n')
    if gcloud_works:
        install_stand_in_gcloud(home)
    else:
        place(gcloud_path(home), '#!/bin/sh\necho "gcloud: the installation is damaged" >&2\nexit 1\n')
    if signed_in:
        place(os.path.join(root, "gcloud-config", "application_default_credentials.json"),
              '{"type": "authorized_user", "refresh_token": "r"}\n')


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def toolchain_archives(folder):
    """The two archives the toolchain downloads, made of the stand-ins in `folder`; answers the
    variables that name their digests to the test variant of the program."""
    micromamba = os.path.join(folder, "micromamba.tar.bz2")
    with tarfile.open(micromamba, "w:bz2") as archive:
        archive.add(os.path.join(STAND_INS, "micromamba"), arcname="bin/micromamba")
    sdk = os.path.join(folder, "google-cloud-cli.tar.gz")
    with tarfile.open(sdk, "w:gz") as archive:
        archive.add(os.path.join(STAND_INS, "gcloud"), arcname="google-cloud-sdk/bin/gcloud")
    return {"TESSELLAR_TEST_MICROMAMBA_SHA256": digest(micromamba), "TESSELLAR_TEST_CLOUD_SDK_SHA256": digest(sdk)}


class StallingDownloads(http.server.ThreadingHTTPServer):
    """Answers 404 until it stalls; then each download gets its first 2 KB of a large body, and
    nothing more until the server is closed."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), StallingHandler)
        self.stalling = threading.Event()
        self.closing = threading.Event()
        self.daemon_threads = True

    def close(self):
        self.closing.set()
        self.shutdown()


class StallingHandler(QuietHandler):
    def do_GET(self):
        if not self.server.stalling.is_set():
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(10_000_000))
        self.end_headers()
        self.wfile.write(b"x" * 2048)
        self.wfile.flush()
        self.server.closing.wait(120)


def conda_at_home(home):
    """A conda installation of the user's own, as a Miniconda installer leaves it in HOME."""
    root = os.path.join(home, "miniconda3")
    os.makedirs(os.path.join(root, "conda-meta"))
    place(os.path.join(root, "bin", "conda"), '#!/bin/sh\necho "conda 24.1.2"\n')


SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0"
# Every entrance has ended (a repeating animation, such as the next button's few bounces, may go on).
SETTLED = ("return document.getAnimations().every(a => a.playState !== 'running'"
           " || a.effect.getComputedTiming().iterations > 1)")


class FirstRun(unittest.TestCase):
    binary = ""
    artefacts = ""

    def start(self, home, env=None):
        # The workspace checks for updates at once: at a loopback port where nothing listens.
        update_endpoint = {"TESSELLAR_TEST_UPDATE_ENDPOINT": f"http://127.0.0.1:{free_port()}/latest.json"}
        app = App(self.binary, root=home, env={**STAND_IN_ENV, **update_endpoint, **(env or {})})
        self.addCleanup(app.close)
        page = app.session
        page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        return app, page

    def wait_shown(self, page, css, timeout=20.0):
        page.wait_for(SHOWN, timeout, css)

    def shot(self, page, name):
        # The introduction alone animates for about 5 s; a loaded machine draws its frames late.
        page.wait_for(SETTLED)
        page.async_script("const done = arguments[arguments.length - 1];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        page.screenshot(os.path.join(self.artefacts, f"welcome-{name}.png"))

    def focused_heading(self, page):
        return page.script("return document.activeElement?.hasAttribute('data-step-heading') ?? false")

    def through_privacy(self, page, theme):
        self.wait_shown(page, ".first-page-line--title")
        self.shot(page, f"{theme}-0-introduction")
        page.click('button[aria-label="Next step"]')
        self.wait_shown(page, ".privacy-page")
        # Back is enabled once the privacy page's three blocks are in.
        page.wait_for("return !document.querySelector('.welcome-action--prev').disabled")
        self.assertTrue(self.focused_heading(page))
        self.shot(page, f"{theme}-1-privacy")
        page.click(".welcome-privacy-consent__box")
        page.click('button[aria-label="I have read and agree to the privacy & user terms"]')
        self.wait_shown(page, ".change-machine-page")
        self.shot(page, f"{theme}-2-migration")
        page.click('button[aria-label="This is a new machine — skip"]')

    def enter_workspace(self, page, theme):
        self.wait_shown(page, ".hello-page")
        self.assertTrue(self.focused_heading(page))
        self.shot(page, f"{theme}-5-greeting")
        page.click('button[aria-label="Enter workspace"]')
        page.wait_for("return !document.querySelector('.app-panel--welcome')", 20.0)
        self.assertTrue(page.script("return !!document.querySelector('.app-panel--dashboard-entering')"))
        self.shot(page, f"{theme}-6-workspace")

    def stored_settings(self, home):
        with open(settings_file(home), encoding="utf-8") as f:
            return json.load(f)

    def test_a_signed_in_machine_walks_to_the_workspace_and_the_next_start_opens_it(self):
        home = make_root()
        seed_toolchain(home, signed_in=True)
        app, page = self.start(home)
        self.through_privacy(page, "light")
        # The bootstrap finds the toolchain, the check finds the sign-in: straight on to the greeting.
        self.enter_workspace(page, "light")
        settings = self.stored_settings(home)
        self.assertIs(settings["welcome_completed"], True)
        self.assertEqual(settings["language"], "en-US")
        # One instance per user: the next start must find this one gone.
        self.assertTrue(app.quit())

        _, again = self.start(home)
        again.wait_for("return !!document.querySelector('.app-panel--dashboard-ready')")
        self.assertFalse(again.script("return !!document.querySelector('.app-panel--welcome')"))
        self.shot(again, "light-7-next-start")

    def test_a_template_hint_a_repaired_bootstrap_and_a_skipped_sign_in_in_the_dark_theme(self):
        home = make_root()
        seed_toolchain(home, signed_in=False, gcloud_works=False)
        app, page = self.start(home)
        self.assertEqual(page.invoke("patch_settings", {"patch": {"theme": "dark"}})[0], "ok")
        page.wait_for("return document.documentElement.getAttribute('data-theme') === 'dark'")

        # A template opened during the flow shows the hint, then the flow starts again.
        self.wait_shown(page, ".first-page-line--title")
        page.click('button[aria-label="Next step"]')
        self.wait_shown(page, ".privacy-page")
        self.assertEqual(app.launch_again(os.path.join(home, "lab template.vqt")), 0)
        self.wait_shown(page, ".app-panel--welcome-file-import")
        self.assertIn("You can import your environment template once it's ready.",
                      page.script("return document.querySelector('.app-panel--welcome-file-import').textContent"))
        self.shot(page, "dark-hint")
        page.wait_for("return !document.querySelector('.app-panel--welcome-file-import')", 10.0)

        self.through_privacy(page, "dark")
        self.wait_shown(page, ".env-error")
        self.assertIn("Environment setup failed", page.script("return document.querySelector('.env-error').textContent"))
        self.shot(page, "dark-3-bootstrap-failed")

        install_stand_in_gcloud(home)
        page.click(".env-retry")
        self.wait_shown(page, ".login-page")
        page.wait_for("return !!document.querySelector('button[aria-label=\"Connect Google\"]')")
        self.shot(page, "dark-4-sign-in")
        page.click(".login-actions .login-button--ghost:last-child")
        self.enter_workspace(page, "dark")
        settings = self.stored_settings(home)
        self.assertIs(settings["welcome_completed"], True)
        self.assertEqual(settings["language"], "en-US")
        self.assertEqual(settings["theme"], "dark")

    def test_a_desktop_without_a_browser_shows_the_sign_in_address_and_a_cancel_ends_the_sign_in(self):
        home = make_root()
        seed_toolchain(home, signed_in=False)
        scratch = tempfile.mkdtemp(prefix="sign-in-")
        pidfile = os.path.join(scratch, "pid")
        address = "https://accounts.google.com/o/oauth2/auth?client_id=standin"
        # The stand-in prints the address and waits, as gcloud does for the browser; the desktop's
        # data folders hold no desktop entries, so no program takes https addresses and nothing
        # opens it.
        app, page = self.start(home, env={
            "XDG_DATA_DIRS": data_folders_without_desktop_entries(home),
            "STANDIN_ADC_LOGIN": "0",
            "STANDIN_ADC_LOGIN_STDERR": f"Go to the following link in your browser:\n\n    {address}\n",
            "STANDIN_ADC_LOGIN_RELEASE": os.path.join(scratch, "never"),
            "STANDIN_PIDFILE": pidfile,
        })
        self.through_privacy(page, "light")
        self.wait_shown(page, ".login-page")
        page.click('button[aria-label="Connect Google"]')
        self.wait_shown(page, ".sign-in-address")
        self.assertEqual(page.script("return document.querySelector('.link-address__field').value"), address)
        self.shot(page, "light-4-address-not-opened")
        tool = int(open(pidfile, encoding="utf-8").read())

        page.click_text(".login-actions button", "Cancel sign-in")
        page.wait_for("return !!document.querySelector('button[aria-label=\"Connect Google\"]')")
        self.assertIn("Sign-in cancelled.", page.script("return document.querySelector('.login-page').textContent"))
        with self.assertRaises(ProcessLookupError):
            os.kill(tool, 0)
        self.assertTrue(app.quit())

    def test_a_machine_whose_downloads_are_unreachable_goes_on_to_the_workspace_without_the_toolchain(self):
        home = make_root()
        # Nothing listens there: every toolchain download is refused at once.
        unreachable = {"TESSELLAR_TEST_TOOLCHAIN_DOWNLOADS": f"http://127.0.0.1:{free_port()}"}
        app, page = self.start(home, unreachable)
        self.through_privacy(page, "light")
        self.wait_shown(page, ".env-error", 60.0)
        # Told by its kind: nothing listens, so the network is named.
        self.assertEqual(page.script("return document.querySelector('.env-error .failure-notice__headline').textContent.trim()"),
                         "The download server could not be reached. Check your network and try again.")
        self.assertTrue(page.script("return !!document.querySelector('.env-retry')"))
        self.shot(page, "light-3-unreachable-downloads")

        page.click(".env-skip")
        page.wait_for("return document.querySelector('.login-title')?.textContent.includes("
                      "'Google sign-in needs the local toolchain')")
        self.shot(page, "light-4-sign-in-without-toolchain")
        page.click(".login-actions .login-button--ghost:last-child")
        self.enter_workspace(page, "light")
        self.assertIs(self.stored_settings(home)["welcome_completed"], True)
        self.assertFalse(os.path.exists(os.path.join(data_root(home), "mamba", "bin", "micromamba")))
        self.assertTrue(app.quit())

        _, again = self.start(home, unreachable)
        again.wait_for("return !!document.querySelector('.app-panel--dashboard-ready')")
        self.assertFalse(again.script("return !!document.querySelector('.app-panel--welcome')"))

    def test_a_machine_with_conda_at_home_skips_the_toolchain_and_installs_it_from_add_environment(self):
        home = make_root()
        conda_at_home(home)
        # The downloads answer nothing until the archives are moved in.
        served = tempfile.mkdtemp(prefix="tessellar-e2e-downloads-")
        made = tempfile.mkdtemp(prefix="tessellar-e2e-archives-")
        pins = toolchain_archives(made)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=served))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        downloads = {"TESSELLAR_TEST_TOOLCHAIN_DOWNLOADS": f"http://127.0.0.1:{server.server_address[1]}",
                     "STANDIN_MAMBA_CREATE": "0", **pins}
        app, page = self.start(home, downloads)
        # Shots named by the screen: the walk runs on two.
        label = "conda-at-home-" + page.script("return `${screen.width}x${screen.height}`")
        self.through_privacy(page, label)
        self.wait_shown(page, ".env-error", 60.0)
        self.shot(page, f"{label}-3-bootstrap-failed")
        page.click(".env-skip")
        page.wait_for("return document.querySelector('.login-title')?.textContent.includes("
                      "'Google sign-in needs the local toolchain')")
        page.click(".login-actions .login-button--ghost:last-child")
        self.enter_workspace(page, label)

        # The volume has a conda of the user's, yet Add environment offers the private toolchain.
        add = ".add-conda-button[aria-label='Add environment']"
        page.wait_for(f"return document.querySelector(\"{add}\")?.disabled === false", 90)
        page.click(add)
        page.wait_for("return document.querySelector('.add-conda-toolchain')?.textContent.includes("
                      "'The local toolchain is not installed yet.')")
        self.assertEqual(page.script("return document.querySelector('.add-conda-modal h2')?.textContent.trim()"),
                         "Add environment")
        page.type_text(".add-conda-modal input.form-control", "geo2")
        self.shot(page, f"{label}-7-add-environment")
        for name in os.listdir(made):
            shutil.move(os.path.join(made, name), served)
        page.collect("conda-create-finished")
        page.click(".add-conda-modal .env-dialog__btn--primary")
        finished = page.collected("conda-create-finished")
        self.assertEqual([(e["taskId"], e["status"]) for e in finished], [("create-conda-env-geo2", "finished")],
                         finished)
        root = data_root(home)
        self.assertTrue(os.path.isfile(os.path.join(root, "mamba", "bin", "micromamba")))
        self.assertTrue(os.path.isfile(os.path.join(root, "google-cloud-sdk", "bin", "gcloud")))
        self.assertTrue(os.path.isfile(os.path.join(root, "envs", "geo2", "bin", "python")))
        page.wait_for("return [...document.querySelectorAll('.conda-env-name__text')]"
                      ".some((n) => n.textContent.trim() === 'geo2')", 30)
        self.shot(page, f"{label}-8-created")
        overflow = page.script("const root = document.documentElement; return root.scrollWidth - root.clientWidth")
        self.assertEqual(overflow, 0)
        self.assertTrue(app.quit())

    def test_a_stalled_toolchain_download_in_add_environment_says_so_and_is_left_with_cancel(self):
        home = make_root()
        conda_at_home(home)
        server = StallingDownloads()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.close)
        app, page = self.start(home, {"TESSELLAR_TEST_TOOLCHAIN_DOWNLOADS": f"http://127.0.0.1:{server.server_address[1]}"})
        self.through_privacy(page, "stalled")
        self.wait_shown(page, ".env-error", 60.0)
        page.click(".env-skip")
        page.wait_for("return document.querySelector('.login-title')?.textContent.includes("
                      "'Google sign-in needs the local toolchain')")
        page.click(".login-actions .login-button--ghost:last-child")
        self.enter_workspace(page, "stalled")

        add = ".add-conda-button[aria-label='Add environment']"
        page.wait_for(f"return document.querySelector(\"{add}\")?.disabled === false", 90)
        page.click(add)
        page.wait_for("return !!document.querySelector('.add-conda-toolchain')")
        page.type_text(".add-conda-modal input.form-control", "geo2")
        server.stalling.set()
        page.click(".add-conda-modal .env-dialog__btn--primary")
        # The bytes that came stay shown, and the line says the download stalled.
        page.wait_for("return document.querySelector('.add-conda-modal .toolchain-download__line')?.textContent"
                      ".includes('Stalled: 2.0 KB downloaded')", 30)
        archive = os.path.join(data_root(home), "tmp", "micromamba.tar.bz2")
        self.assertEqual(os.path.getsize(archive), 2048)
        self.assertFalse(page.script("return document.querySelector('.add-conda-modal .add-conda-btn--ghost').disabled"))
        self.shot(page, "stalled-7-add-environment-stalled")

        page.click(".add-conda-modal .toolchain-download__cancel")
        cancelled_at = time.monotonic()
        page.wait_for("return document.querySelector('.add-conda-submit-error .failure-notice__headline')?.textContent"
                      ".includes('Cancelled, as asked.')", 10)
        self.assertLess(time.monotonic() - cancelled_at, 2.0)
        self.assertFalse(os.path.exists(archive))
        self.assertFalse(page.script("return !!document.querySelector('.add-conda-modal .toolchain-download')"))
        self.shot(page, "stalled-8-add-environment-cancelled")
        self.assertTrue(app.quit())


if __name__ == "__main__":
    STAND_INS = sys.argv.pop(3)
    FirstRun.binary, FirstRun.artefacts = sys.argv[1], sys.argv[2]
    walk = sys.argv[3] if len(sys.argv) > 3 else None
    chosen = ["-k", walk] if walk else []
    # A walk name that matches nothing would run no test and pass.
    if walk and not any(walk in name for name in unittest.TestLoader().getTestCaseNames(FirstRun)):
        sys.exit(f"no walk is named like {walk!r}")
    os.makedirs(FirstRun.artefacts, exist_ok=True)
    run_suite_tests(suite_name(sys.argv), chosen)
