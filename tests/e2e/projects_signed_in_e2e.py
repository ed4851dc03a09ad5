"""End-to-end walk through the projects page of the real application signed in to Google, under
Xvfb: the test variant of the program sends every Google request to a scripted server on
127.0.0.1, and the private toolchain of a fresh HOME holds the gcloud stand-in and the user
credentials an application-default sign-in leaves.

    TESSELLAR_E2E_STAND_INS=<folder-of-the-stand-ins> \\
        python3 projects_signed_in_e2e.py <path-to-tessellar-studio-loopback-test> <artefact-folder>
"""

import json
import os
import sys

from scripted_google import ScriptedGoogle
from webdriver import App, AppTestCase, core_log, data_root, make_root, place, run_suite, wait_until

EMAIL = "ada@example.org"
CLIENT_ID = "e2e-client.apps.googleusercontent.com"
CLIENT_SECRET = "e2e-client-secret"
REFRESH_TOKEN = "1//e2e-refresh-token"
ACCESS_TOKEN = "ya29.e2e-access-token"
PROJECT = "ee-alpha-lab"
OPERATIONS = f"/v1/projects/{PROJECT}/operations"

PROJECTS = [
    {"projectId": PROJECT, "name": "Alpha Lab", "projectNumber": "111111111111", "lifecycleState": "ACTIVE",
     "createTime": "2026-01-05T08:00:00Z", "labels": {"earth-engine": ""}},
    {"projectId": "ee-beta-lab", "name": "Beta Lab", "projectNumber": "222222222222", "lifecycleState": "ACTIVE",
     "createTime": "2026-02-05T08:00:00Z"},
    # On its way out: the page leaves it unlisted.
    {"projectId": "ee-gone-lab", "name": "Gone Lab", "projectNumber": "333333333333",
     "lifecycleState": "DELETE_REQUESTED"},
]


def operation(operation_id, state, description, progress, created, done):
    metadata = {"@type": "type.googleapis.com/google.earthengine.v1.OperationMetadata", "state": state,
                "description": description, "type": "EXPORT_IMAGE", "progress": progress, "createTime": created,
                "updateTime": created, "startTime": created, "batchEecuUsageSeconds": 12.5}
    return {"name": f"projects/{PROJECT}/operations/{operation_id}", "metadata": metadata, "done": done}


FINISHED = operation("FINISHEDOPERATION01", "SUCCEEDED", "Export Landsat composite", 1.0, "2026-03-01T09:00:00Z",
                     True)
RUNNING = operation("RUNNINGOPERATION002", "RUNNING", "Export NDVI 2025", 0.42, "2026-03-01T07:00:00Z", False)
RUN_FINISHED = operation("RUNNINGOPERATION002", "SUCCEEDED", "Export NDVI 2025", 1.0, "2026-03-01T07:00:00Z", True)

# Each card's full task name, operation id, state and progress.
CARDS = ("return [...document.querySelectorAll('.gee-task-panel .gee-task-card')].map(card => [card.querySelector("
         "'.gee-task-name').title, card.querySelector('.gee-task-id').textContent.trim(), "
         "card.querySelector('.gee-task-badge').textContent.trim(), "
         "card.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') ?? null])")
ROWS = ("return [...document.querySelectorAll('.gee-env-list .gee-env-row')].map(row => [row.querySelector("
        "'.gee-env-name__text').textContent.trim(), row.querySelector('.gee-env-project-id').textContent.trim(), "
        "row.querySelector('.gee-env-badge').textContent.trim()])")
ACCOUNT = "document.querySelector('.disk-list-section .disk-list-name')?.textContent.trim()"


def sign_in(home):
    """The private toolchain after a sign-in: gcloud (the stand-in), the sandbox's python and the
    user credentials, which name no account, so the core asks gcloud for it."""
    root = data_root(home)
    place(os.path.join(root, "google-cloud-sdk", "bin", "gcloud"),
          source=os.path.join(os.environ["TESSELLAR_E2E_STAND_INS"], "gcloud"))
    place(os.path.join(root, "env", "bin", "python"), '#!/bin/sh\nexec python3 "$@"\n')
    os.makedirs(os.path.join(root, "gcloud-config"), mode=0o700)
    credentials = os.path.join(root, "gcloud-config", "application_default_credentials.json")
    with open(os.open(credentials, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        json.dump({"type": "authorized_user", "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
                   "refresh_token": REFRESH_TOKEN}, f)


class SignedInProjects(AppTestCase):
    settings = {"welcome_completed": True, "language": "en-US", "theme": "light"}

    @classmethod
    def setUpClass(cls):
        cls.google = ScriptedGoogle()
        cls.addClassCleanup(cls.google.close)
        cls.google.answer("POST", "/token", {"access_token": ACCESS_TOKEN, "expires_in": 3600})
        cls.google.answer("POST", "/v1/organizations:search", {"organizations": [
            {"name": "organizations/4242", "displayName": "Example Research", "owner": {"directoryCustomerId": "C0x"}}]})
        cls.google.answer("POST", "/v3/organizations/4242:testIamPermissions",
                          {"permissions": ["resourcemanager.projects.create"]})
        cls.google.answer("GET", "/v1/projects", {"projects": PROJECTS})
        # The core lists active tasks first; the panel merges them with the stored ones, newest first.
        cls.google.answer("GET", OPERATIONS, {"operations": [RUNNING, FINISHED]})

        home = make_root()
        sign_in(home)
        cls.app = App(cls.binary, root=home, settings=cls.settings,
                      env={"TESSELLAR_TEST_GOOGLE_ROOT": cls.google.root, "STANDIN_GCLOUD_ACCOUNT_STDOUT": EMAIL + "\n"})
        cls.page = cls.app.session
        cls.page.wait_for("return !!document.querySelector('.app-panel--dashboard-ready .dashboard')", 30)
        cls.page.click_text(".nav-item", "Projects")

    def show_projects(self):
        """The account in the bar, then its projects: the account's detection comes first."""
        self.page.wait_for(f"return {ACCOUNT} === '{EMAIL} (Example Research)'", 30)
        if not self.page.script("return !!document.querySelector('.gee-env-list')"):
            self.page.click(".disk-list-section .disk-list-name")
        self.page.wait_for("return document.querySelectorAll('.gee-env-list .gee-env-row').length > 0", 30)

    def assert_bearer(self, requests):
        self.assertTrue(requests)
        for seen in requests:
            self.assertEqual(seen.headers.get("authorization"), f"Bearer {ACCESS_TOKEN}", seen.path)
            self.assertEqual(seen.headers.get("user-agent"), "Tessellar/0.1", seen.path)

    def test_a_the_signed_in_account_lists_its_projects(self):
        self.show_projects()
        self.assertEqual(self.page.script(ROWS), [[p["name"], p["projectId"], "ACTIVE"] for p in PROJECTS[:2]])
        # The organisation lets the account create projects.
        self.assertTrue(self.page.script("return !!document.querySelector('.gee-env-list .gee-env-add')"))
        self.page.screenshot(os.path.join(self.artefacts, "projects-signed-in-list.png"))

        [token] = self.google.requests("POST", "/token")
        self.assertEqual(token.form(), {"grant_type": "refresh_token", "client_id": CLIENT_ID,
                                        "client_secret": CLIENT_SECRET, "refresh_token": REFRESH_TOKEN})
        self.assert_bearer(self.google.requests("POST", "/v1/organizations:search")
                           + self.google.requests("POST", "/v3/organizations/4242:testIamPermissions"))
        self.assertEqual(self.google.requests("POST", "/v3/organizations/4242:testIamPermissions")[0].json(),
                         {"permissions": ["resourcemanager.projects.create"]})
        listings = self.google.requests("GET", "/v1/projects")
        self.assert_bearer(listings)
        self.assertEqual([seen.query for seen in listings], [{"pageSize": "200"}])

    def test_b_a_selected_project_shows_its_tasks_and_a_refresh_finds_the_running_one_done(self):
        self.show_projects()
        self.page.click_text(".gee-env-list .gee-env-name__text", "Alpha Lab")
        self.page.wait_for("return !!document.querySelector('.gee-env-row--active')"
                           " && !document.querySelector('.right-pane--collapsed')")
        # A click while the pane still slides in can land beside the tab: click until it is chosen.
        chosen = ("return [...document.querySelectorAll('.right-pane [role=tab]')]"
                  ".some(tab => tab.textContent.trim() === arguments[0] && tab.getAttribute('aria-selected') === 'true')")
        wait_until(lambda: self.page.script(chosen, "Tasks")
                   or self.page.click_text(".right-pane [role=tab]", "Tasks"), 20, "the Tasks tab is not chosen")
        self.page.wait_for("return document.querySelectorAll('.gee-task-panel .gee-task-card').length === 2", 30)
        self.assertEqual(self.page.script(CARDS), [["Export Landsat composite", "FINISHEDOPERATION01", "Succeeded", None],
                                                   ["Export NDVI 2025", "RUNNINGOPERATION002", "Running", "42"]])
        self.page.screenshot(os.path.join(self.artefacts, "projects-signed-in-tasks.png"))

        self.google.answer("GET", OPERATIONS, {"operations": [RUN_FINISHED, FINISHED]})
        self.page.wait_for("return !document.querySelector('.gee-task-refresh').disabled")
        self.page.click(".gee-task-refresh")
        self.page.wait_for(f"const cards = ({CARDS.removeprefix('return ')});"
                           " return cards.length === 2 && cards.every(([, , badge]) => badge === 'Succeeded')", 30)
        self.assertEqual([name for name, *_ in self.page.script(CARDS)],
                         ["Export Landsat composite", "Export NDVI 2025"])

        listings = self.google.requests("GET", OPERATIONS)
        self.assert_bearer(listings)
        for seen in listings:
            self.assertEqual(seen.headers.get("x-goog-user-project"), PROJECT)
            self.assertEqual(seen.query, {"pageSize": "50"})
        self.assertEqual(self.google.requests("GET", "/v1/projects/ee-beta-lab/operations"), [])
        # One refresh of the access token served every call, and no secret reached the log.
        self.assertEqual(len(self.google.requests("POST", "/token")), 1)
        log = core_log(self.app.root)
        for secret in (CLIENT_SECRET, REFRESH_TOKEN, ACCESS_TOKEN):
            self.assertNotIn(secret, log)


if __name__ == "__main__":
    run_suite(sys.argv)
