"""End-to-end checks of the projects page in the real application under Xvfb, with a fresh HOME
that holds neither Google credentials nor a toolchain.

    python3 projects_e2e.py <path-to-tessellar-studio> <artefact-folder>
"""

import os
import sys

from webdriver import AppTestCase, core_log, run_suite, wait_until

LOGIN = ".gee-env-login"
LOGIN_TEXT = f"return document.querySelector('{LOGIN}')?.innerText ?? ''"
PRIMARY = f"{LOGIN} .gee-env-login__primary"


class ProjectsEndToEnd(AppTestCase):
    settings = {"welcome_completed": True, "language": "en-US", "theme": "light"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page.wait_for("return !!document.querySelector('.app-panel--dashboard-ready .dashboard')")
        cls.page.script("[...document.querySelectorAll('.nav-item')].find(b => b.textContent.trim() === 'Projects').click()")

    def test_a_home_without_credentials_shows_the_sign_in_and_connecting_without_a_toolchain_offers_it(self):
        self.page.wait_for(f"return !!document.querySelector('{PRIMARY}')", 30)
        self.assertEqual(self.page.script(f"return document.querySelector('{PRIMARY}').textContent.trim()"),
                         "Connect Google")
        self.assertFalse(self.page.script("return !!document.querySelector('.gee-env-list, .gee-env-row')"))
        # The page may show the sign-in before the core's record of why reaches the file.
        wait_until(lambda: "私有 gcloud 未登录（无 ADC 凭证）" in core_log(self.app.root), 20,
                   "no record of the missing credentials in the core's log")
        self.page.screenshot(os.path.join(self.artefacts, "projects-sign-in.png"))

        self.page.click(PRIMARY)
        self.page.wait_for("return [...document.querySelectorAll('button')]"
                           ".some((b) => b.offsetParent !== null && b.textContent.trim() === 'Install the local toolchain')", 30)
        self.assertIn("The Google Cloud tool is not installed yet, so Google sign-in cannot start.",
                      self.page.script("return document.body.innerText"))
        self.page.screenshot(os.path.join(self.artefacts, "projects-sign-in-without-toolchain.png"))

        # The core's refusal reached its log through the page's error report.
        status, refusal = self.page.invoke("start_welcome_gcloud_login")
        self.assertEqual(status, "error", refusal)
        self.assertTrue(refusal["message"])
        reports = [line for line in core_log(self.app.root).splitlines() if "【UI异常】" in line and refusal["message"] in line]
        self.assertTrue(reports, refusal["message"])


if __name__ == "__main__":
    run_suite(sys.argv)
