"""The desktop entry validates, and once scripts/install-desktop.sh has installed it into a fresh
XDG_DATA_HOME the desktop knows the file types and opens them with it.

    python3 install_desktop_test.py <source-folder>
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
ENTRY = "com.geo.tessellar.desktop"
METAINFO = "com.geo.tessellar.metainfo.xml"
TEMPLATE_HEADER = "# This file is a Tessellar Conda template (.vqt).\n"
BUNDLE_HEADER = "# This file is a Tessellar device migration bundle (.vqn).\n"


def run(*args, env=None):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=30)


class InstalledDesktopEntry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tessellar-desktop-")
        # No blank here: xdg-mime splits its search folders at blanks.
        cls.data = os.path.join(cls.home, "data")
        # A program path with a blank, as an install below a user's folder may have.
        folder = os.path.join(cls.home, "my apps")
        os.makedirs(folder)
        cls.binary = os.path.join(folder, "tessellar-studio")
        with open(cls.binary, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(cls.binary, stat.S_IRWXU)
        cls.env = dict(os.environ, HOME=cls.home, XDG_DATA_HOME=cls.data, XDG_CONFIG_HOME=os.path.join(cls.home, "config"))
        cls.env.pop("XDG_CURRENT_DESKTOP", None)
        # Outside a desktop session xdg-mime guesses a file's type with file(1), which knows no
        # shared-mime-info type; inside one it asks the desktop's own MIME database.
        cls.session_env = dict(cls.env, XDG_CURRENT_DESKTOP="GNOME")
        installed = run("bash", os.path.join(SOURCE, "scripts", "install-desktop.sh"), cls.binary, env=cls.env)
        assert installed.returncode == 0, installed.stderr

    def file_with(self, name, text):
        path = os.path.join(self.home, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_the_entry_validates_before_and_after_installation(self):
        for entry in (os.path.join(SOURCE, "shell-config", "desktop", ENTRY),
                      os.path.join(self.data, "applications", ENTRY)):
            with self.subTest(entry=entry):
                checked = run("desktop-file-validate", entry)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertEqual(checked.stdout, "")

    def test_the_installed_entry_runs_the_given_program_with_the_opened_files(self):
        with open(os.path.join(self.data, "applications", ENTRY), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn(f'Exec="{self.binary}" %F', lines)
        # A program since removed hides the entry.
        self.assertIn(f"TryExec={self.binary}", lines)
        self.assertIn("StartupWMClass=com.geo.tessellar", lines)

    def test_the_software_centre_metainfo_validates_before_and_after_installation(self):
        for metainfo in (os.path.join(SOURCE, "shell-config", "desktop", METAINFO),
                         os.path.join(self.data, "metainfo", METAINFO)):
            with self.subTest(metainfo=metainfo):
                checked = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_templates_and_bundles_have_their_types_and_templates_open_with_the_entry(self):
        cases = {
            "template by name": (self.file_with("lab template.vqt", TEMPLATE_HEADER + "{}\n"),
                                 "application/x-tessellar-template"),
            "template by name in capitals": (self.file_with("LAB.VQT", "{}\n"), "application/x-tessellar-template"),
            "bundle by name": (self.file_with("backup.vqn", BUNDLE_HEADER + "{}\n"), "application/x-tessellar-bundle"),
        }
        for name, (path, expected) in cases.items():
            with self.subTest(name):
                found = run("xdg-mime", "query", "filetype", path, env=self.session_env)
                self.assertEqual(found.stdout.strip(), expected, found.stderr)
        default = run("xdg-mime", "query", "default", "application/x-tessellar-template", env=self.env)
        self.assertEqual(default.stdout.strip(), ENTRY, default.stderr)

    def test_every_icon_size_is_installed(self):
        hicolor = os.path.join(self.data, "icons", "hicolor")
        self.assertTrue(os.path.isfile(os.path.join(hicolor, "scalable", "apps", "com.geo.tessellar.svg")))
        for size in (16, 24, 32, 48, 64, 128, 256, 512):
            with self.subTest(size=size):
                with open(os.path.join(hicolor, f"{size}x{size}", "apps", "com.geo.tessellar.png"), "rb") as f:
                    png = f.read(24)
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(int.from_bytes(png[16:20], "big"), size)

    def test_an_icon_cache_is_written_only_where_one_was(self):
        # None here before: a cache written now would hide icons installed later.
        self.assertFalse(os.path.exists(os.path.join(self.data, "icons", "hicolor", "icon-theme.cache")))
        # One that exists is brought up to date, so that it does not hide this icon.
        data = os.path.join(self.home, "cached")
        hicolor = os.path.join(data, "icons", "hicolor")
        # The cache of an icon installed before: gtk-update-icon-cache writes none for no icon.
        os.makedirs(os.path.join(hicolor, "48x48", "apps"))
        with open(os.path.join(hicolor, "48x48", "apps", "other.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        made = run("gtk-update-icon-cache", "-q", "-t", "-f", hicolor)
        self.assertEqual(made.returncode, 0, made.stderr)
        installed = run("bash", os.path.join(SOURCE, "scripts", "install-desktop.sh"), self.binary,
                        env=dict(self.env, XDG_DATA_HOME=data))
        self.assertEqual(installed.returncode, 0, installed.stderr)
        with open(os.path.join(hicolor, "icon-theme.cache"), "rb") as f:
            self.assertIn(b"com.geo.tessellar", f.read())

    def program_at(self, folder_name):
        folder = os.path.join(self.home.encode(), b"programs", folder_name)
        os.makedirs(folder)
        program = os.path.join(folder, b"tessellar-studio")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, stat.S_IRWXU)
        return program

    def install_into(self, data, program):
        env = dict(self.env, XDG_DATA_HOME=data)
        return subprocess.run([b"bash", os.path.join(SOURCE, "scripts", "install-desktop.sh").encode(), program],
                              env=env, capture_output=True, timeout=30)

    def test_paths_with_the_characters_of_sed_and_of_quoting_are_written_quoted(self):
        cases = {
            "sed's separator and whole match": (b"a|b & c", "a|b & c", "a|b & c"),
            "quoting characters": (b'$odd "q" `t` b\\s', r'\\$odd \\"q\\" \\`t\\` b\\\\s',
                                   r'$odd "q" `t` b\\s'),
        }
        for name, (folder_name, written, plain) in cases.items():
            with self.subTest(name):
                data = tempfile.mkdtemp(prefix="data-", dir=self.home)
                installed = self.install_into(data, self.program_at(folder_name))
                self.assertEqual(installed.returncode, 0, installed.stderr)
                entry = os.path.join(data, "applications", ENTRY)
                with open(entry, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertIn(f'Exec="{self.home}/programs/{written}/tessellar-studio" %F', lines)
                self.assertIn(f"TryExec={self.home}/programs/{plain}/tessellar-studio", lines)
                checked = run("desktop-file-validate", entry)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                # The desktop's own loader finds the program (it starts the stand-in, which ends at once).
                loaded = run("gio", "launch", entry, env=self.env)
                self.assertEqual(loaded.returncode, 0, loaded.stderr)

    def test_a_path_that_cannot_stand_in_an_entry_is_refused_and_the_installed_entry_kept(self):
        data = tempfile.mkdtemp(prefix="data-", dir=self.home)
        self.assertEqual(self.install_into(data, self.binary.encode()).returncode, 0)
        entry = os.path.join(data, "applications", ENTRY)
        with open(entry, "rb") as f:
            good = f.read()
        cases = {
            "tab": (b"a\tb", b"cannot be written into a desktop entry"),
            "carriage return": (b"a\rb", b"cannot be written into a desktop entry"),
            "line feed": (b"a\nb", b"cannot be written into a desktop entry"),
            "not UTF-8": (b"a\xffb", b"cannot be written into a desktop entry"),
            # Written as %% the entry validates, but the desktop looks for a program named with %%.
            "percent sign": (b"100% x", b"has a '%', which the desktop cannot start from a menu entry"),
        }
        for name, (folder_name, told) in cases.items():
            with self.subTest(name):
                refused = self.install_into(data, self.program_at(folder_name))
                self.assertEqual(refused.returncode, 1)
                self.assertIn(told, refused.stderr)
                with open(entry, "rb") as f:
                    self.assertEqual(f.read(), good)

if __name__ == "__main__":
    unittest.main()
