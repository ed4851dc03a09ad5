"""End-to-end checks of the real application under Xvfb, driven through WebKitWebDriver.

    python3 shell_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import json
import os
import subprocess
import sys
import time
import unittest

from webdriver import (App, AppTestCase, data_folders_without_desktop_entries, make_root, run_suite,
                       take_outbound_attempts, wait_until)


class DesktopColourScheme(unittest.TestCase):
    """The desktop's dark style through a settings portal on the session bus."""

    def test_the_page_follows_the_portals_colour_scheme(self):
        portal = subprocess.Popen([os.environ["TESSELLAR_E2E_SETTINGS_PORTAL"], "1"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(portal.wait)
        self.addCleanup(portal.terminate)
        self.assertEqual(portal.stdout.readline().strip(), "ready")
        app = App(AppTestCase.binary, settings={"welcome_completed": True, "language": "en-US", "theme": "system"})
        self.addCleanup(app.close)
        page = app.session
        page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        theme = "return document.documentElement.getAttribute('data-theme')"
        page.wait_for(f"{theme} === 'dark'")
        self.assertEqual(page.invoke("get_startup_context")[1]["systemTheme"], "dark")

        portal.stdin.write("2\n")
        portal.stdin.flush()
        self.assertEqual(portal.stdout.readline().strip(), "changed 2")
        page.wait_for(f"{theme} === null")
        self.assertEqual(page.invoke("get_startup_context")[1]["systemTheme"], "light")

def has_gpu_render_node():
    """A graphics processor's render node this user may open, which the shell composites on."""
    try:
        names = os.listdir("/dev/dri")
    except OSError:
        return False
    return any(name.startswith("renderD") and os.access(os.path.join("/dev/dri", name), os.R_OK | os.W_OK)
               for name in names)


class ShellEndToEnd(AppTestCase):
    def test_page_runs_inside_the_shell(self):
        self.assertEqual(self.page.url(), "tessellar://localhost/index.html")
        meta = self.page.script("return window.__TESSELLAR_META__")
        self.assertEqual(meta, {"windowLabel": "main", "os": "linux", "paintsOnCpu": not has_gpu_render_node()})
        # The page's styles follow: long cues draw fewer frames where each is painted in software.
        self.assertEqual(self.page.script("return document.documentElement.hasAttribute('data-cpu-painting')"),
                         meta["paintsOnCpu"])
        self.assertTrue(self.page.script(
            "return Object.isFrozen(window.__TESSELLAR_IPC__) && Object.isFrozen(window.__TESSELLAR_META__)"))
        # The globals cannot be replaced by a page script.
        self.assertTrue(self.page.script(
            "const before = window.__TESSELLAR_IPC__; try { window.__TESSELLAR_IPC__ = {}; } catch (e) {}"
            "return window.__TESSELLAR_IPC__ === before"))

    def test_unknown_command_and_refused_shell_operation(self):
        self.assertEqual(self.page.invoke("no_such_command"), ["error", "Command no_such_command not found"])
        self.assertEqual(self.page.invoke("plugin:window|set_min_size", {"value": {"width": 1, "height": 1}}),
                         ["error", "Command plugin:window|set_min_size not allowed by ACL"])
        self.assertEqual(self.page.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                         ["error", "Not allowed to open url file:///etc/passwd"])
        # A mistyped argument is refused; the shell carries on.
        status, text = self.page.invoke("plugin:webview|create_webview_window", {"options": "settings"})
        self.assertEqual(status, "error")
        self.assertTrue(text.startswith("[json.exception.type_error"), text)
        # A label that is not a text never stands for the calling window.
        for label in (12, None, ["main"]):
            self.assertEqual(self.page.invoke("plugin:window|close", {"label": label}), ["error", "window not found"])
        self.assertEqual(self.page.invoke("plugin:app|version"), ["ok", "0.4.1-beta.1"])

    def test_the_release_updater_is_installed_and_its_offline_check_fails(self):
        # The release build reads only the compiled https endpoint, whose lookup the loopback
        # guard refuses.
        status, reason = self.page.invoke("plugin:updater|check")
        self.assertEqual(status, "error")
        self.assertNotEqual(reason, "updater not installed")
        attempts = take_outbound_attempts(self.app.root)
        self.assertTrue(attempts and all(attempt.endswith(" resolve updates.tessellar.studio") for attempt in attempts),
                        attempts)
        self.assertEqual(self.page.invoke("plugin:updater|download", {"rid": 1}),
                         ["error", "the updater installs only through download_and_install"])
        self.assertEqual(self.page.invoke("plugin:resources|close", {"rid": 1}), ["error", "invalid resource id 1"])

    def test_theme_event_reaches_the_page(self):
        self.assertIs(self.page.collect("app-theme-changed"), True)
        payload = {"preference": "dark", "systemTheme": "light", "resolvedTheme": "dark"}
        self.assertEqual(self.page.invoke("plugin:event|emit", {"event": "app-theme-changed", "payload": payload}),
                         ["ok", None])
        received = self.page.collected("app-theme-changed")
        self.assertEqual(received, [payload])

    def test_windows_share_storage_and_other_labels_get_no_shell_operation(self):
        self.assertIs(self.page.collect("window://created"), True)
        self.assertIs(self.page.collect("window://destroyed"), True)
        self.page.script("localStorage.setItem('tessellar.e2e', 'shared')")
        main_handle = self.page.window_handle()
        for label in ("settings", "other"):
            options = {"label": label, "url": "/", "title": label, "width": 600, "height": 700}
            self.assertEqual(self.page.invoke("plugin:webview|create_webview_window", {"options": options}),
                             ["ok", None])
        status, labels = self.page.invoke("plugin:window|get_all_windows")
        self.assertEqual(sorted(labels), ["main", "other", "settings"])
        self.assertEqual(self.page.script("return window.__e2e['window://created']"),
                         [{"label": "settings"}, {"label": "other"}])

        seen = {}
        for handle in self.page.window_handles():
            if handle == main_handle:
                continue
            self.page.switch_to(handle)
            self.page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_META__")
            label = self.page.script("return window.__TESSELLAR_META__.windowLabel")
            seen[label] = (self.page.script("return localStorage.getItem('tessellar.e2e')"),
                           self.page.invoke("plugin:event|listen", {"event": "x"}),
                           self.page.invoke("get_no_such_command"))
        self.page.switch_to(main_handle)
        self.assertEqual(seen["settings"][0], "shared")
        self.assertEqual(seen["settings"][1], ["ok", None])
        self.assertEqual(seen["other"][1], ["error", "Command plugin:event|listen not allowed by ACL"])
        # The program's own commands are not covered by the grants.
        self.assertEqual(seen["other"][2], ["error", "Command get_no_such_command not found"])

        for label in ("settings", "other"):
            self.assertEqual(self.page.invoke("plugin:window|close", {"label": label}), ["ok", None])
        destroyed = self.page.collected("window://destroyed", 2)
        self.assertEqual(destroyed, [{"label": "settings"}, {"label": "other"}])

    def test_a_big_answer_arrives_over_the_scheme_parsed_and_whole(self):
        # A manifest preview answers its dependencies and the cleaned manifest: with 25000 of them
        # the answer passes the 1 MiB above which it waits under a ticket.
        def manifest(count):
            deps = [("python", "3.11")] + [(f"geo-pkg-{i:05d}", f"1.{i % 97}.{i % 13}") for i in range(count)]
            body = "name: bigenv\nchannels:\n  - conda-forge\ndependencies:\n"
            body += "".join(f"  - {name}={version}\n" for name, version in deps)
            return body, [{"name": name, "version": version} for name, version in deps]

        def preview(body):
            text = "# generated-by: Tessellar export-format=2\n" + body
            return self.page.invoke("parse_conda_environment_yml_cmd", {"payload": {"yamlText": text}})

        # The cleaned manifest is its comment header, then the manifest as given.
        small_body, _ = manifest(2)
        status, small = preview(small_body)
        self.assertEqual(status, "ok", small)
        self.assertTrue(small["cleanedYaml"].endswith(small_body), small["cleanedYaml"])
        header = small["cleanedYaml"][: -len(small_body)]

        big_body, big_deps = manifest(25000)
        expected = dict(small, dependencies=big_deps, packageCount=len(big_deps), cleanedYaml=header + big_body)
        self.assertGreater(len(json.dumps(expected, ensure_ascii=False, separators=(",", ":")).encode()), 1 << 20)
        self.assertEqual(preview(big_body), ["ok", expected])

        # The answers' folder serves kept answers only: an unknown ticket is not found, not the page.
        statuses = self.page.async_script(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(['/answer/' + '0'.repeat(32), '/answer/'].map(a => fetch(a).then(r => r.status)))"
            ".then(done, e => done(String(e)));")
        self.assertEqual(statuses, [404, 404])

    def test_the_window_carries_the_desktop_entrys_class_and_the_program_icon(self):
        # Without an installed desktop entry the icon is the built-in one, set once the window is up.
        def window_properties():
            tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
            for line in tree.splitlines():
                if '"Tessellar Studio"' not in line:
                    continue
                # The icon's first two numbers are its width and height.
                properties = subprocess.run(["xprop", "-id", line.split()[0], "-f", "_NET_WM_ICON", "32c",
                                             " = $0 x $1", "_NET_WM_PID", "WM_CLASS", "_NET_WM_ICON"],
                                            capture_output=True, text=True).stdout
                if (f"_NET_WM_PID(CARDINAL) = {self.app.pid()}" in properties
                        and "_NET_WM_ICON(CARDINAL) = 256 x 256" in properties):
                    return properties
            return None

        properties = wait_until(window_properties, failure="no window of the program shows its icon")
        self.assertIn('WM_CLASS(STRING) = "com.geo.tessellar", "com.geo.tessellar"', properties)

    def test_navigation_away_from_the_scheme_is_refused(self):
        self.page.script("window.__marker = 1; window.location.href = 'file:///etc/hostname';")
        time.sleep(0.5)
        self.assertEqual(self.page.url(), "tessellar://localhost/index.html")
        self.assertEqual(self.page.script("return window.__marker"), 1)


class LinksWithoutAProgram(AppTestCase):
    @classmethod
    def setUpClass(cls):
        root = make_root()
        cls.app = App(cls.binary, root=root, env={"XDG_DATA_DIRS": data_folders_without_desktop_entries(root)},
                      settings={"welcome_completed": True, "language": "en-US", "theme": "light"})
        cls.page = cls.app.session
        cls.page.wait_for("return document.readyState === 'complete' && !!document.querySelector('.dashboard')", 60)

    def test_the_shell_says_no_program_takes_the_address(self):
        for url, scheme in (("mailto:feedback@tessellar.studio", "mailto"), ("https://x.com/tessellarstudio", "https")):
            with self.subTest(url=url):
                self.assertEqual(self.page.invoke("plugin:opener|open_url", {"url": url}),
                                 ["error", f"no application opens {scheme} addresses"])

    def test_feedback_by_mail_shows_the_address_to_copy(self):
        self.page.script("[...document.querySelectorAll('.nav-item')].find((item) => item.textContent.trim() === 'Feedback').click()")
        self.page.click(".feedback-channel-item[data-channel='email']")
        sentence = self.page.wait_for("return document.querySelector('.link-address__sentence')?.textContent.trim()")
        self.assertEqual(sentence, "No mail program is set up on this computer. Write to this address from the mail you use:")
        self.assertEqual(self.page.script("return document.querySelector('.link-address__field').value"),
                         "feedback@tessellar.studio")
        self.assertFalse(self.page.script("return !!document.querySelector('.error-toast')"))


if __name__ == "__main__":
    run_suite(sys.argv)
