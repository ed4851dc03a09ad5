"""End-to-end checks of the single-instance hand-over of the real application under Xvfb.

    python3 single_instance_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

from webdriver import App, AppTestCase, app_environment, log_folder, make_root, run_suite


def instance_socket(env):
    return os.path.join(env["XDG_RUNTIME_DIR"], "com.geo.tessellar.instance")


def connect(path):
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.connect(path)
    return peer


def read_log(root):
    try:
        with open(os.path.join(log_folder(root), "tessellar_app.log"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class HandOverPastMisbehavingPeers(AppTestCase):
    def handed_over_in(self, template, count):
        """Seconds from a second launch with the template until the page has its `count`th hand-over."""
        started = time.monotonic()
        self.assertEqual(self.app.launch_again(template), 0)
        received = self.page.collected("tessellar-open-vqt", count)
        self.assertEqual(received[count - 1], {"paths": [template]})
        return time.monotonic() - started

    def test_idle_slow_garbage_and_oversized_peers_never_delay_a_second_launch(self):
        self.assertIs(self.page.collect("tessellar-open-vqt"), True)
        # What a hand-over costs on this machine right now, without anybody in the way.
        uncontested = self.handed_over_in(os.path.join(self.app.root, "first template.vqt"), 1)

        path = instance_socket(self.app.env)
        peers = [connect(path) for _ in range(20)]
        slow = connect(path)
        slow.sendall(b'{"argv":')
        garbage = connect(path)
        garbage.sendall(b"\x00\xffnot a hand-over")
        garbage.shutdown(socket.SHUT_WR)
        oversized = connect(path)

        def flood():
            try:
                oversized.sendall(b"x" * (10 << 20))
            except OSError:
                pass  # the instance hung up, as it should

        writer = threading.Thread(target=flood)
        writer.start()
        peers += [slow, garbage, oversized]
        self.addCleanup(lambda: [peer.close() for peer in peers])

        # Peers served one after another would hold the launch for the 2000 ms a hand-over may take.
        contested = self.handed_over_in(os.path.join(self.app.root, "lab template.vqt"), 2)
        self.assertLess(contested - uncontested, 1.0)

        writer.join(timeout=20)
        for line in ("single instance: dropped a malformed hand-over",
                     "single instance: dropped a hand-over larger than 1048576 bytes",
                     "single instance: dropped a connection that sent no complete hand-over within 2000 ms"):
            deadline = time.monotonic() + 20
            while line not in read_log(self.app.root) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIn(line, read_log(self.app.root))


def application_windows():
    """The X windows of the application's class."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    return [line.split()[0] for line in tree.splitlines() if '("com.geo.tessellar"' in line]


def window_property(window, name):
    """The value xprop shows for the property `name` of `window`, or None when it is not set."""
    shown = subprocess.run(["xprop", "-id", window, name], capture_output=True, text=True, timeout=10).stdout
    return shown.split(" = ", 1)[1].strip() if " = " in shown else None


class SecondLaunch(AppTestCase):
    def test_a_second_launch_leaves_the_running_instances_log_alone(self):
        folder = log_folder(self.app.root)
        current = os.path.join(folder, "tessellar_app.log")
        # A log that a start would rotate, and more rotated logs than a start would keep.
        os.truncate(current, 10485761)
        rotated = ["tessellar_app_%d.log" % (1700000000 + n) for n in range(7)]
        for name in rotated:
            with open(os.path.join(folder, name), "w") as f:
                f.write("earlier\n")
        before = os.stat(current).st_ino

        self.assertEqual(self.app.launch_again(), 0)

        self.assertEqual(os.stat(current).st_ino, before)
        self.assertEqual(sorted(name for name in os.listdir(folder) if name.startswith("tessellar_app_")),
                         sorted(rotated))

    def test_the_raised_window_takes_the_second_launchs_startup_id(self):
        startup_id = "launcher-7_TIME4242"
        done = subprocess.run([self.app.binary], env=dict(self.app.env, DESKTOP_STARTUP_ID=startup_id), timeout=20,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            windows = application_windows()
            if any(window_property(w, "_NET_STARTUP_ID") == '"%s"' % startup_id for w in windows):
                break
            time.sleep(0.1)
        self.assertIn('"%s"' % startup_id, [window_property(w, "_NET_STARTUP_ID") for w in windows])
        # The launch's time, so the window manager lets the window take the focus.
        self.assertIn("4242", [window_property(w, "_NET_WM_USER_TIME") for w in windows])


class UnansweredLaunch(unittest.TestCase):
    def test_a_launch_that_no_instance_takes_fails_with_a_message(self):
        env = app_environment(make_root())
        hung = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(hung.close)
        hung.bind(instance_socket(env))
        hung.listen(8)  # and never accepts, as an instance that hangs
        started = time.monotonic()
        done = subprocess.run([AppTestCase.binary], env=env, timeout=30, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("Tessellar Studio is already running but did not take this launch within 5000 ms.\n",
                      done.stderr)
        self.assertLess(time.monotonic() - started, 15)


def took_second_launch(root, template):
    """Whether the instance with HOME `root` logged a second launch that named `template`."""
    return any("检测到第二实例启动请求" in line and template in line for line in read_log(root).splitlines())


class SimultaneousStarts(unittest.TestCase):
    def test_of_two_starts_at_the_same_moment_one_stays_and_takes_the_others_template(self):
        for round in range(20):
            with self.subTest(round=round):
                root = make_root()
                env = app_environment(root)
                templates = [os.path.join(root, "launch %d.vqt" % number) for number in (1, 2)]
                barrier = threading.Barrier(2)
                starts = [None, None]

                def start(number):
                    barrier.wait()
                    starts[number] = subprocess.Popen([AppTestCase.binary, templates[number]], env=env,
                                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

                threads = [threading.Thread(target=start, args=(number,)) for number in (0, 1)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                self.addCleanup(lambda starts=starts: [p.kill() or p.wait() for p in starts if p.poll() is None])

                deadline = time.monotonic() + 30
                while all(p.poll() is None for p in starts) and time.monotonic() < deadline:
                    time.sleep(0.05)
                ended = [number for number in (0, 1) if starts[number].poll() is not None]
                self.assertEqual(len(ended), 1, "both starts stayed up")
                self.assertEqual(starts[ended[0]].returncode, 0)
                staying = starts[1 - ended[0]]
                # The one that stays took the other's template.
                handed = templates[ended[0]]
                while time.monotonic() < deadline and not took_second_launch(root, handed):
                    time.sleep(0.1)
                self.assertTrue(took_second_launch(root, handed), read_log(root)[-2000:])
                self.assertIsNone(staying.poll())
                staying.terminate()
                staying.wait(timeout=10)


class RelativeBaseFolders(unittest.TestCase):
    def test_the_web_views_folders_ignore_relative_xdg_values(self):
        root = make_root()
        started_in = os.path.join(root, "started here")
        os.makedirs(started_in)
        previous = os.getcwd()
        os.chdir(started_in)
        self.addCleanup(os.chdir, previous)
        app = App(AppTestCase.binary, root=root, env={"XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache"})
        self.addCleanup(app.close)
        app.session.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        app.session.script("localStorage.setItem('probe', 'kept')")
        deadline = time.monotonic() + 10
        stored = os.path.join(root, ".local", "share", "com.geo.tessellar", "webview")
        while not os.path.isdir(stored) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.isdir(stored))
        # Nothing of the program's below the folder it started in (the graphics driver keeps a
        # shader cache of its own there).
        self.assertFalse(os.path.exists(os.path.join(started_in, "data")))
        self.assertFalse(os.path.exists(os.path.join(started_in, "cache", "com.geo.tessellar")))


def padded_folder(root, length):
    """A folder below `root` whose path has `length` characters."""
    folder = os.path.join(root, "p" * (length - len(root) - 1))
    os.makedirs(folder, mode=0o700)
    return folder


class LongSocketPaths(unittest.TestCase):
    def start(self, root, env):
        app = App(AppTestCase.binary, root=root, env=env)
        app.session.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        self.assertEqual(app.session.invoke("get_app_version"), ["ok", "0.4.1-beta.1"])
        return app

    def quit(self, app):
        self.assertTrue(app.quit())

    def test_start_quit_and_start_again(self):
        layouts = {
            "runtime folder of 120 characters": lambda root: (root, {"XDG_RUNTIME_DIR": padded_folder(root, 120)}),
            "HOME of 60 characters without a runtime folder": lambda root: (padded_folder(root, 60),
                                                                            {"XDG_RUNTIME_DIR": None}),
        }
        for name, layout in layouts.items():
            with self.subTest(layout=name):
                home, env = layout(make_root())
                app = self.start(home, env)
                self.assertEqual(app.launch_again(), 0, "the second launch was not handed over")
                self.quit(app)
                app = self.start(home, env)
                self.assertEqual(app.launch_again(), 0, "the second launch was not handed over")
                self.quit(app)


if __name__ == "__main__":
    run_suite(sys.argv)
