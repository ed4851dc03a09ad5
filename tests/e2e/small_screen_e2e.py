"""The main window on a 1366x768 laptop screen, smaller than the window's configured size and
minimum (1500x800, at least 1200x720): it opens inside the screen and the page fits it.

    python3 small_screen_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import os
import sys

from webdriver import AppTestCase, run_suite

SCREEN = (1366, 768)


class SmallScreen(AppTestCase):
    settings = {"language": "en-US", "theme": "light", "welcome_completed": True}

    def test_the_window_opens_inside_the_screen(self):
        self.page.wait_for("return !!document.querySelector('.dashboard')")
        status, outer = self.page.invoke("plugin:window|outer_size")
        self.assertEqual(status, "ok", outer)
        self.assertLessEqual(outer["width"], SCREEN[0])
        self.assertLessEqual(outer["height"], SCREEN[1])
        # Still about as large as the screen allows (less the frame): the configured width is wider.
        self.assertGreater(outer["width"], SCREEN[0] - 50)
        self.page.screenshot(os.path.join(self.artefacts, "small-screen.png"))

    def test_the_page_fits_the_window(self):
        self.page.wait_for("return !!document.querySelector('.dashboard')")
        overflow = self.page.script(
            "const root = document.documentElement;"
            "return [root.scrollWidth - root.clientWidth, root.clientWidth]")
        self.assertEqual(overflow[0], 0, f"the page is {overflow[0]} px wider than its {overflow[1]} px view")


if __name__ == "__main__":
    run_suite(sys.argv)
