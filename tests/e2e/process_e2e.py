"""End-to-end checks of how the real application ends and comes back under Xvfb: fatal signals,
failed start-ups, a web process that dies.

    python3 process_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import os
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

from webdriver import (PAGE_UP, AppTestCase, App, app_data_folder, app_environment, child_pids, config_folder,
                       core_log, crash_reports, data_root, group_alive, is_running, log_folder, make_root, place,
                       process_name, run_suite, start_without_webdriver)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class FatalSignals(unittest.TestCase):
    def start(self, root):
        app = App(AppTestCase.binary, root=root)
        page = app.session
        page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        # A bridge round trip has the web engine's JavaScript runtime running in this process.
        self.assertEqual(page.invoke("get_app_version"), ["ok", "0.4.1-beta.1"])
        return app

    def test_each_fatal_signal_ends_the_process_with_one_report_and_the_next_start_is_new(self):
        root = make_root()
        app = self.start(root)
        self.addCleanup(lambda: app.close())
        for number in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL):
            with self.subTest(signal=number.name):
                pid = app.pid()
                os.kill(pid, number)
                ended = app.wait_until_ended(pid, 2.0)
                if not ended:
                    os.kill(pid, signal.SIGKILL)
                self.assertTrue(ended, f"still running after {number.name}")
                reports = crash_reports(root)
                self.assertEqual(len(reports), 1, reports)
                text = read(reports[0])
                self.assertEqual(text.count("【FATAL CRASH】"), 1, text)
                self.assertIn(f"原因: 收到致命信号 {number.name}\n", text)
                os.remove(reports[0])
                app.close()
                # A start that handed over to the dead process would end at once; this one runs.
                app = self.start(root)


class StartUpFailure(unittest.TestCase):
    def newer_database(self, root):
        folder = os.path.join(app_data_folder(root), "data")
        os.makedirs(folder)
        with sqlite3.connect(os.path.join(folder, "tessellar.db")) as db:
            db.execute("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY NOT NULL, "
                       "name TEXT NOT NULL, applied_at_ms INTEGER NOT NULL)")
            db.execute("INSERT INTO schema_migrations VALUES (5, 'from_a_newer_release', 1)")
        return "本地数据库 schema 版本过新：db=5, app=4"

    def unreadable_settings(self, root):
        os.makedirs(os.path.join(config_folder(root), "settings.json"))
        return "读取配置失败: Is a directory"

    def test_a_failed_set_up_ends_with_status_101_after_the_crash_report(self):
        for prepare in (self.newer_database, self.unreadable_settings):
            with self.subTest(case=prepare.__name__):
                root = make_root()
                detail = prepare(root)
                done = subprocess.run([AppTestCase.binary], env=app_environment(root), timeout=60,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 101)
                reports = crash_reports(root)
                self.assertEqual(len(reports), 1, reports)
                text = read(reports[0])
                self.assertIn("原因: Failed to setup app: ", text)
                self.assertIn(detail, text)



def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class WebPageRecovery(unittest.TestCase):
    """Driven without WebDriver, which ends its session when a page's web process dies: the page's
    console reaches the application's standard output."""

    # How long a page may take to come back after its web process died, on a quiet machine.
    COMEBACK_SECONDS = 5.0

    def setUp(self):
        self.root = make_root()
        self.env = app_environment(self.root)
        self.output_path = os.path.join(self.root, "output.txt")
        self.started = time.monotonic()
        self.app = start_without_webdriver(self, self.env, self.output_path)

    def comeback_limit(self, first_page_seconds):
        """A page that comes back loads as the first one did: on a machine where the first page took
        longer than the quiet machine's limit, it may take as long as that first page."""
        return max(self.COMEBACK_SECONDS, first_page_seconds)

    def output(self):
        return read(self.output_path)

    def log(self):
        return read(os.path.join(log_folder(self.root), "tessellar_app.log"))

    def page_console_has(self, text):
        return any("CONSOLE" in line and text in line for line in self.output().splitlines())

    def kill_the_web_process(self):
        processes = [pid for pid in child_pids(self.app.pid) if process_name(pid).startswith("WebKitWebProces")]
        self.assertEqual(len(processes), 1, processes)
        os.kill(processes[0], signal.SIGKILL)

    def test_a_killed_web_process_is_replaced_until_it_dies_too_often(self):
        self.assertTrue(wait_until(lambda: self.output().count(PAGE_UP) == 1, 30), self.output())
        # The whole start, the application's own included: what a page load costs here right now.
        limit = self.comeback_limit(time.monotonic() - self.started)
        for crash in range(1, 4):
            with self.subTest(crash=crash):
                self.kill_the_web_process()
                self.assertTrue(wait_until(lambda: self.output().count(PAGE_UP) == crash + 1, limit),
                                f"the page did not come back within {limit:.1f} s")
                # The new page listens again: the core's record of a second launch reaches its console.
                marker = os.path.join(self.root, f"after crash {crash}.vqt")
                launch = subprocess.run([AppTestCase.binary, marker], env=self.env, timeout=20,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertEqual(launch.returncode, 0)
                self.assertTrue(wait_until(lambda: self.page_console_has(marker), 15.0), self.output())
        self.assertEqual(self.log().count("[app][ERROR] the web process of window `main` crashed; reloading the page"),
                         3, self.log())

        self.kill_the_web_process()
        self.assertTrue(wait_until(lambda: "crashed; showing the crash page in 2000 ms" in self.log(), limit),
                        self.log())
        self.assertIsNone(self.app.poll(), "the application ended with its page")


class ClosingAndQuitting(unittest.TestCase):
    """Closing the main window quits, asking first while tasks run; quitting stops every task's
    whole process group before the application ends."""

    def start(self):
        self.root = make_root()
        self.orphan_file = os.path.join(self.root, "orphan.pid")
        # A task that runs until it is stopped, with a child of its own in its process group and
        # a sleeper that left it: forked by a subshell that ended, in a session of its own.
        place(os.path.join(data_root(self.root), "mamba", "bin", "micromamba"),
              f"#!/bin/sh\n( setsid sleep 1000 & echo $! > '{self.orphan_file}' )\nsleep 1000 &\nexec sleep 1000\n")
        app = App(AppTestCase.binary, root=self.root,
                  settings={"welcome_completed": True, "language": "fr-FR", "theme": "light"})
        self.addCleanup(app.close)
        page = app.session
        page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")
        return app, page

    def start_task(self, app, page):
        """The running task's process group; its orphan's id is in self.orphan."""
        answer = page.invoke("start_cli_task", {"taskId": "long", "tool": "micromamba", "args": ["run"],
                                                "cwd": None, "timeoutSecs": None})
        self.assertEqual(answer[0], "ok", answer)
        def task_group():
            # The command's processes are below the step's supervisor.
            below = child_pids(app.pid())
            while below:
                process = below.pop()
                if process_name(process) == "sleep":
                    return os.getpgid(process)
                below += child_pids(process)
            return None
        self.assertTrue(wait_until(lambda: task_group() is not None and os.path.exists(self.orphan_file), 20),
                        "the task never started")
        self.assertTrue(wait_until(lambda: read(self.orphan_file).strip(), 20))
        self.orphan = int(read(self.orphan_file))
        self.assertNotEqual(os.getsid(self.orphan), os.getsid(app.pid()))
        return task_group()

    def assert_task_processes_ended(self, group):
        self.assertTrue(wait_until(lambda: not group_alive(group) and not is_running(self.orphan), 10),
                        "a task's process outlived its stop")

    def close_main_window(self, page):
        page.script("setTimeout(() => window.__TESSELLAR_IPC__.invoke('plugin:window|close', {label: 'main'}), 100)")

    def assert_ended_cleanly(self, app, pid):
        self.assertTrue(app.wait_until_ended(pid, 30), "the application did not end")
        self.assertEqual(crash_reports(self.root), [])
        self.assertIn("[lifecycle][INFO] 应用退出", core_log(self.root))

    def test_closing_the_window_without_a_task_quits(self):
        app, page = self.start()
        pid = app.pid()
        self.close_main_window(page)
        self.assert_ended_cleanly(app, pid)

    def test_closing_with_a_running_task_asks_and_quitting_stops_its_whole_process_group(self):
        app, page = self.start()
        pid = app.pid()
        group = self.start_task(app, page)
        page.collect("app-quit-requested")
        self.close_main_window(page)
        self.assertEqual(page.collected("app-quit-requested"), [{"runningTasks": 1}])
        page.wait_for("return !!document.querySelector('.quit-confirm')")
        self.assertEqual(page.script("return document.querySelector('.quit-confirm h2').textContent.trim()"),
                         "Des tâches sont encore en cours")
        # Keeping the window keeps everything running.
        page.click_text("button", "Garder la fenêtre")
        page.wait_for("return !document.querySelector('.quit-confirm')")
        self.assertTrue(group_alive(group))
        self.close_main_window(page)
        page.wait_for("return !!document.querySelector('.quit-confirm')")
        page.script("setTimeout(() => document.querySelector('.quit-confirm-stop').click(), 100)")
        self.assert_ended_cleanly(app, pid)
        self.assert_task_processes_ended(group)

    def test_stopping_a_task_ends_its_processes_and_the_orphan_that_left_its_session(self):
        app, page = self.start()
        group = self.start_task(app, page)
        self.assertEqual(page.invoke("stop_cli_task", {"taskId": "long"})[0], "ok")
        self.assert_task_processes_ended(group)
        self.assertTrue(is_running(app.pid()), "the application ended with the task")

    def test_sigterm_stops_the_running_task_before_the_application_ends(self):
        app, page = self.start()
        pid = app.pid()
        group = self.start_task(app, page)
        os.kill(pid, signal.SIGTERM)
        self.assert_ended_cleanly(app, pid)
        self.assert_task_processes_ended(group)


if __name__ == "__main__":
    run_suite(sys.argv)
