"""The main window on a laptop screen smaller than the window's configured size and minimum
(1500x800, at least 1200x720), 1366x768 unless given: it opens inside the screen, the page fits
it, and beside the open detail pane every control of the top bar can be clicked, in French too.

    python3 small_screen_e2e.py <path-to-tessellar-studio> <artefact-folder> [<width>x<height>]
"""

import os
import sys

from webdriver import AppTestCase, run_suite

SCREEN = (1366, 768)

# The controls of the top bar and the navigation column (their icons too) that are shown but have
# no size, or whose centre shows another element.
COVERED_CONTROLS = """
const selectors = '.top-bar-title, .content-header button, .content-header [role=button], .right-pane-toggle,'
  + ' .left-sidebar .nav-item, .left-sidebar .nav-item svg';
return [...document.querySelectorAll(selectors)].filter((element) => element.getClientRects().length > 0)
  .flatMap((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    if (box.width >= 1 && box.height >= 1 && hit && element.contains(hit)) return [];
    const name = (element.getAttribute('aria-label') || element.textContent || element.className.baseVal || '').trim();
    return [`${name} (${Math.round(box.width)}x${Math.round(box.height)}) under ${hit ? hit.className : 'nothing'}`];
  });
"""
STILL = "return document.getAnimations().every((animation) => animation.playState !== 'running')"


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
        self.page.screenshot(os.path.join(self.artefacts, f"small-screen-{SCREEN[0]}x{SCREEN[1]}.png"))

    def test_in_french_every_top_bar_control_is_clickable_beside_the_open_pane(self):
        self.page.wait_for("return !!document.querySelector('.dashboard')")
        self.page.click(".lang-select__trigger")
        self.page.click_text(".lang-select__option", "Français")
        self.page.wait_for("return document.documentElement.lang === 'fr-FR'")
        # The other checks of the window hold in any language: French stays.
        self.page.click(".dashboard--right-pane-collapsed .right-pane-toggle")
        self.page.wait_for("return !document.querySelector('.dashboard--right-pane-collapsed')")
        self.page.wait_for(STILL)
        self.assertEqual(self.page.script(COVERED_CONTROLS), [])
        self.page.screenshot(os.path.join(self.artefacts, f"small-screen-{SCREEN[0]}x{SCREEN[1]}-fr-FR.png"))
        # A real click reaches the language menu beside the pane.
        self.page.click(".lang-select__trigger")
        self.page.wait_for("return !!document.querySelector('.lang-select__menu')")

    def test_the_page_fits_the_window(self):
        self.page.wait_for("return !!document.querySelector('.dashboard')")
        overflow = self.page.script(
            "const root = document.documentElement;"
            "return [root.scrollWidth - root.clientWidth, root.clientWidth]")
        self.assertEqual(overflow[0], 0, f"the page is {overflow[0]} px wider than its {overflow[1]} px view")


if __name__ == "__main__":
    if len(sys.argv) > 3:
        SCREEN = tuple(int(side) for side in sys.argv.pop(3).split("x"))
    run_suite(sys.argv)
