"""A small WebDriver client (standard library only) and the harness that starts the real
application through WebKitWebDriver with a temporary HOME."""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import unittest
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


COLLECT_SCRIPT = """
window.__e2e = window.__e2e || {};
const name = arguments[0];
window.__e2e[name] = [];
const done = arguments[arguments.length - 1];
window.__TESSELLAR_IPC__.listen(name, (payload) => window.__e2e[name].push(payload))
  .then(() => done(true), (e) => done(e));
"""


# WebDriver's codes of the keys the tests press.
KEY_CODES = {"Tab": "\ue004", "Enter": "\ue007", "Shift": "\ue008", "Escape": "\ue00c"}


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None):
        return call(self.base, method, f"/session/{self.id}{path}", body)

    def url(self):
        return self._call("GET", "/url")

    def script(self, source, *args):
        return self._call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self._call("POST", "/execute/async", {"script": source, "args": list(args)})

    def invoke(self, command, args=None):
        """Runs one bridge call in the page; answers ("ok", value) or ("error", value)."""
        return self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TESSELLAR_IPC__.invoke(arguments[0], arguments[1])"
            ".then(v => done(['ok', v]), e => done(['error', e]));",
            command, args or {})

    def window_handle(self):
        return self._call("GET", "/window")

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def switch_to(self, handle):
        self._call("POST", "/window", {"handle": handle})

    def collect(self, event):
        """Starts recording the payloads of `event` in the page; answers once the shell accepted it."""
        return self.async_script(COLLECT_SCRIPT, event)

    def collected(self, event, count=1):
        """Waits until `count` payloads of `event` arrived; answers them."""
        return self.wait_for(f"const got = window.__e2e[arguments[0]]; return got.length >= {count} && got",
                             20.0, event)

    def element(self, css):
        """The page element that `css` selects first; answers its WebDriver reference."""
        value = self._call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css, timeout=20.0):
        """A real pointer click on the element, as WebDriver performs it; tried again while the
        element is missing or not yet interactable (a pane still sliding in over it)."""
        try:
            self._until_done(lambda: self._call("POST", f"/element/{self.element(css)}/click", {}), timeout)
        except WebDriverError as failure:
            raise WebDriverError(f"{failure}; at its centre: {self.script(WHAT_COVERS, css)}") from None

    def type_text(self, css, text):
        """Real key strokes of `text` into the element, as WebDriver sends them."""
        self._call("POST", f"/element/{self.element(css)}/value", {"text": text})

    def click_text(self, css, text, timeout=20.0):
        """A real pointer click on the first element that `css` selects whose text content is `text`
        (trimmed; text hidden from sight counts, as a label for assistive technology)."""
        def attempt():
            found = self._call("POST", "/elements", {"using": "css selector", "value": css})
            for reference in (next(iter(value.values())) for value in found):
                if (self._call("GET", f"/element/{reference}/property/textContent") or "").strip() == text:
                    self._call("POST", f"/element/{reference}/click", {})
                    return
            raise WebDriverError(f"no {css} holds {text!r}")

        self._until_done(attempt, timeout)

    @staticmethod
    def _until_done(attempt, timeout):
        """Runs `attempt` every 0.1 s until it raises no WebDriverError (the page may replace or
        move an element between a look-up and a click); raises the last error after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return attempt()
            except WebDriverError:
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.1)

    def press(self, *chord):
        """Presses the keys of `chord` together ("Shift", "Tab") as the keyboard of WebDriver's
        actions, which the web view receives as real key events."""
        codes = [KEY_CODES.get(key, key) for key in chord]
        steps = [{"type": "keyDown", "value": code} for code in codes]
        steps += [{"type": "keyUp", "value": code} for code in reversed(codes)]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})

    # WebKit takes the screenshot at the page's next paint; a page drawn without compositing
    # (no graphics processor, as under Xvfb here) paints only when something changes. A nearly
    # transparent pixel in a corner changes until the shot is taken.
    _PAINT_START = """
const pixel = document.createElement('div');
pixel.id = '__screenshot_paint';
pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
pixel.animate([{background: 'rgba(0,0,0,.01)'}, {background: 'rgba(0,0,0,.02)'}], {duration: 100, iterations: Infinity});
document.documentElement.appendChild(pixel);
"""
    _PAINT_STOP = "document.getElementById('__screenshot_paint')?.remove()"

    def screenshot(self, path):
        self.script(self._PAINT_START)
        try:
            png = base64.b64decode(self._call("GET", "/screenshot"))
        finally:
            self.script(self._PAINT_STOP)
        with open(path, "wb") as f:
            f.write(png)
        return png

    def wait_for(self, source, timeout=20.0, *args):
        """The page script's first truthy value (see `wait_until`)."""
        return wait_until(lambda: self.script(source, *args), timeout, f"timed out waiting for: {source}")

    def close(self):
        try:
            self._call("DELETE", "")
        except Exception:
            pass


def wait_until(predicate, timeout=20.0, failure="timed out"):
    """The predicate's first truthy value, asked every 0.1 s; WebDriverError(failure) after
    `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WebDriverError(failure)
        time.sleep(0.1)


def call(base, method, path, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read() or b"null").get("value")
    except urllib.error.HTTPError as e:
        raise WebDriverError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None


# What a pointer at the centre of the element that the selector finds would meet instead of it.
WHAT_COVERS = """
const element = document.querySelector(arguments[0]);
if (!element) return 'nothing: the element is gone';
const box = element.getBoundingClientRect();
const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
const shown = `box ${Math.round(box.x)},${Math.round(box.y)} ${Math.round(box.width)}x${Math.round(box.height)}`;
return `${shown}; ${hit ? hit.outerHTML.slice(0, 300) : 'no element (outside the view)'}`;
"""


def make_root():
    """A fresh folder that serves as HOME and holds the XDG folders."""
    return tempfile.mkdtemp(prefix="tessellar-e2e-")


# The guard logs of every environment made in this run, checked once the suite has run.
_GUARD_LOGS = set()


def guard_log(root):
    """Where the loopback guard of the programs started with HOME `root` records what it refused."""
    return os.path.join(root, "loopback-guard.log")


def outbound_attempts(root):
    """The lookups and connections past loopback that programs with HOME `root` attempted."""
    try:
        with open(guard_log(root), encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def take_outbound_attempts(root):
    """The attempts recorded so far, forgotten once read (for a test that expects some)."""
    attempts = outbound_attempts(root)
    if attempts:
        os.remove(guard_log(root))
    return attempts


def _guarded(env, root):
    """`env` with the loopback guard preloaded into every program started with it."""
    guard = os.environ.get("TESSELLAR_E2E_LOOPBACK_GUARD")
    if not guard:
        raise RuntimeError("TESSELLAR_E2E_LOOPBACK_GUARD names no guard library: run the suite through ctest")
    env["LD_PRELOAD"] = " ".join(filter(None, [guard, env.get("LD_PRELOAD")]))
    env["TESSELLAR_LOOPBACK_GUARD_LOG"] = guard_log(root)
    _GUARD_LOGS.add(root)
    return env


def app_environment(root, overrides=None):
    """The environment of the application with HOME and the XDG folders in `root`, the loopback
    guard preloaded and, for a first start, the fresh settings with the update check off; an
    override of None removes the variable."""
    if not os.path.exists(settings_file(root)):
        write_settings(root, FRESH_SETTINGS)
    env = _guarded(dict(os.environ), root)
    env["HOME"] = root
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
        folder = os.path.join(root, name.lower())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        env[name] = folder
    for name, value in (overrides or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def config_folder(root):
    """The settings folder of the application whose HOME and XDG folders are in `root`."""
    return os.path.join(root, "xdg_config_home", "com.geo.tessellar")


def app_data_folder(root):
    """The folder whose folder "data" holds the database."""
    return os.path.join(root, "xdg_data_home", "com.geo.tessellar")


# The settings a first start writes (its two required keys: a file without them is set aside as
# damaged), which the other keys' fallbacks complete.
FRESH_SETTINGS = {"theme": "system", "language": "en-US"}


def settings_file(root):
    return os.path.join(config_folder(root), "settings.json")


def write_settings(root, settings):
    """Writes the settings file the application reads at start: a whole document (the keys the
    settings do not give are the fresh ones), whose update check is off unless the settings turn
    it on (its host is past loopback)."""
    settings = {**FRESH_SETTINGS, "auto_check_update": False, **settings}
    folder = config_folder(root)
    os.makedirs(folder, exist_ok=True)
    with open(settings_file(root), "w", encoding="utf-8") as f:
        json.dump(settings, f)


def log_folder(root):
    return os.path.join(root, "xdg_state_home", "com.geo.tessellar", "logs")


def core_log(root):
    """The core's log of the application whose HOME is `root`."""
    with open(os.path.join(log_folder(root), "tessellar_app.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def data_root(root):
    """The private toolchain's data root of the HOME `root`."""
    return os.path.join(root, "xdg_data_home", "Tessellar", "env")


def path_without(programs):
    """A PATH of one fresh folder that links every program of this PATH but `programs` (the first
    of each name, as a search would find it), so that the application misses just those while
    the system's folders stay as they are."""
    folder = tempfile.mkdtemp(prefix="tessellar-e2e-path-")
    for directory in filter(None, os.environ["PATH"].split(os.pathsep)):
        try:
            names = os.listdir(directory)
        except OSError:
            continue
        for name in names:
            link, program = os.path.join(folder, name), os.path.join(directory, name)
            if name in programs or os.path.lexists(link) or not os.access(program, os.X_OK):
                continue
            if os.path.isfile(program):
                os.symlink(program, link)
    return folder


def data_folders_without_desktop_entries(root):
    """XDG_DATA_DIRS of the session, each folder mirrored below `root` but for its desktop entries:
    a desktop on which no program is set up for any address."""
    mirrors = []
    for index, base in enumerate(os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")):
        if not os.path.isdir(base):
            continue
        mirror = os.path.join(root, f"data-folder-{index}")
        os.makedirs(mirror)
        for name in os.listdir(base):
            if name != "applications":
                os.symlink(os.path.join(base, name), os.path.join(mirror, name))
        mirrors.append(mirror)
    return ":".join(mirrors)


def place(path, content=None, source=None):
    """An executable file at `path`: a copy of `source`, else `content`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if source:
        shutil.copyfile(source, path)
    else:
        with open(path, "w") as f:
            f.write(content)
    os.chmod(path, 0o755)


def crash_reports(root):
    folder = log_folder(root)
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.startswith("crash-"))


def _process_stats():
    """(pid, the fields of its /proc stat after the command name) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The command name in parentheses may hold blanks; the fields after it do not.
                yield int(entry), f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue


def child_pids(pid):
    """The processes whose parent is `pid`."""
    return [child for child, fields in _process_stats() if int(fields[1]) == pid]


def group_alive(pgid):
    """Whether any process of the group `pgid` still runs (zombies aside)."""
    return any(int(fields[2]) == pgid and fields[0] not in ("Z", "X") for _, fields in _process_stats())


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def is_running(pid):
    """False once the process has ended (a zombie has ended too)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


# The page asks for its minimum size at start and is refused through the bridge: each page whose
# console says so is up in its web process and has had an answer from the shell.
PAGE_UP = "Command plugin:window|set_min_size not allowed by ACL"


def stop_process(process):
    """Ends a process the harness started, killing it when it has not ended within 10 s."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()


def start_without_webdriver(test, env, output_path, cwd=None):
    """The application started without WebDriver, its standard output and error (the page's console
    among them) written to `output_path`; the test's end stops it."""
    with open(output_path, "w") as output:
        app = subprocess.Popen([AppTestCase.binary], env=env, cwd=cwd, stdout=output, stderr=subprocess.STDOUT)
    test.addCleanup(stop_process, app)
    return app


class App:
    """The application under WebKitWebDriver, with HOME and the XDG folders in `root` (a fresh
    folder unless given, so that a later start can reuse the folders of an earlier one)."""

    def __init__(self, binary, args=(), root=None, env=None, settings=None):
        self.binary = binary
        self.root = root or make_root()
        self.env = app_environment(self.root, env)
        if settings is not None:
            write_settings(self.root, settings)
        self.port = free_port()
        # Found on the harness's PATH: the application's own may hide programs.
        driver = shutil.which("WebKitWebDriver")
        if driver is None:
            raise WebDriverError("WebKitWebDriver is not installed")
        self.driver = subprocess.Popen([driver, f"--port={self.port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self._wait_for_driver()
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = call(self.base, "POST", "/session", caps)
        self.session = Session(self.base, value["sessionId"])

    def _wait_for_driver(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                call(self.base, "GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.1)
        raise WebDriverError("WebKitWebDriver did not start")

    def launch_again(self, *args, timeout=20):
        """A second start of the program with the same HOME; answers its exit status."""
        return self.launch_again_with_output(*args, timeout=timeout).returncode

    def launch_again_with_output(self, *args, timeout=20):
        """A second start of the program with the same HOME; answers the finished process."""
        return subprocess.run([self.binary, *args], env=self.env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    def pid(self):
        """The application's process, which the driver started."""
        for child in child_pids(self.driver.pid):
            if process_name(child).startswith("tessellar"):
                return child
        raise WebDriverError("the application is not running")

    def quit(self, timeout=10):
        """Ends the application through its process service; answers whether it ended in time."""
        pid = self.pid()
        # Asked for once the script has returned, so the driver hears the script's answer first.
        self.session.script("setTimeout(() => window.__TESSELLAR_IPC__.invoke('plugin:process|exit', {code: 0}), 200)")
        ended = self.wait_until_ended(pid, timeout)
        self.close()
        return ended

    def wait_until_ended(self, pid, timeout):
        """Whether `pid` ended within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while is_running(pid):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def close(self):
        """Ends the session and the driver; fails when a program of this HOME reached past loopback."""
        self.session.close()
        stop_process(self.driver)
        attempts = take_outbound_attempts(self.root)
        if attempts:
            raise AssertionError("reached past loopback: " + "; ".join(attempts))


class AppTestCase(unittest.TestCase):
    """One application per test class, started through the WebDriver with a fresh HOME."""

    binary = ""
    artefacts = ""
    # The settings file the application starts with; none for a first run.
    settings = None

    @classmethod
    def setUpClass(cls):
        cls.app = App(cls.binary, settings=cls.settings)
        cls.page = cls.app.session
        cls.page.wait_for("return document.readyState === 'complete' && !!window.__TESSELLAR_IPC__")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()


def first_line_of(error):
    """The first line of an exception's own text, as its traceback ends."""
    exception_type, value, _ = error
    return traceback.format_exception_only(exception_type, value)[-1].strip().splitlines()[0]


def failure_lines(suite, result):
    """One line per failed or broken test: the suite, the test and the first line of its error."""
    return [f"window suite {suite}: {test.id().removeprefix('__main__.')}: {first_line_of(error)}"
            for test, error in result.failures_with_errors]


class SummarisingResult(unittest.TextTestResult):
    """Keeps each failure's exception, from which the closing summary takes its first line."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.failures_with_errors = []

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failures_with_errors.append((test, err))

    def addError(self, test, err):
        super().addError(test, err)
        self.failures_with_errors.append((test, err))

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.failures_with_errors.append((subtest, err))


def run_suite_tests(suite, options=()):
    """Runs the module's tests (unittest's `options` given); a failure, or a program that reached
    past loopback, fails the run with one line each at its end."""
    program = unittest.main(module="__main__", argv=[sys.argv[0], "-v", *options], exit=False,
                            testRunner=unittest.TextTestRunner(resultclass=SummarisingResult, verbosity=2))
    lines = failure_lines(suite, program.result)
    lines += [f"window suite {suite}: reached past loopback: {attempt}"
              for root in sorted(_GUARD_LOGS) for attempt in outbound_attempts(root)]
    for line in lines:
        print(line, file=sys.stderr)
    sys.exit(1 if lines or not program.result.wasSuccessful() else 0)


def run_suite(argv):
    """argv: program, path to the application, folder for artefacts (screenshots)."""
    AppTestCase.binary, AppTestCase.artefacts = argv[1], argv[2]
    os.makedirs(AppTestCase.artefacts, exist_ok=True)
    run_suite_tests(suite_name(argv))


def suite_name(argv):
    """The suite's name as the test command lists it, else its script's."""
    return os.environ.get("TESSELLAR_E2E_SUITE") or os.path.basename(argv[0]).removesuffix(".py")
