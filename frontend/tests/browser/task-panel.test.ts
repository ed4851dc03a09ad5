import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startHarness, type Harness } from './support/harness'
import { callsOf, installMockShell, releaseHeld, scriptAnswers, type MockAnswer } from './support/mock-shell'

let harness: Harness

beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => harness?.close())

const EMAIL = 'me@example.org'
const START = Date.parse('2026-03-02T10:00:00Z')
const signedIn = { isLog: true, account: EMAIL, username: 'me', organization: null, organizations: [], canCreateProjects: true }
const project = (projectId: string) => ({
  projectId, name: projectId.toUpperCase(), projectNumber: '1', lifecycleState: 'ACTIVE', createTime: null,
  labels: {}, earthEngineEnabled: true, createdByTessellar: false,
})

const task = (operationId: string, state: string, over: Record<string, unknown> = {}) => ({
  name: `projects/p/operations/${operationId}`, operationId, description: `Export ${operationId}`, taskType: 'EXPORT_IMAGE',
  state, stateRaw: state, progress: 0.4, createTime: '2026-03-02T09:00:00Z', updateTime: null, startTime: null, endTime: null,
  batchEecuUsageSeconds: null, destinationUris: [], done: false, errorCode: null, errorMessage: null, ...over,
})
const persisted = { ok: true, upserted: 0, archived: 0, message: null }
/** A live answer as the core gives it: polling every 5 s while a task is active. */
const live = (projectId: string, tasks: ReturnType<typeof task>[], over: Record<string, unknown> = {}) => {
  const activeCount = tasks.filter((one) => ['PENDING', 'RUNNING', 'CANCELLING'].includes(one.state)).length
  return {
    projectId, account: EMAIL, scope: 'all', tasks, activeCount,
    recommendedPollIntervalMs: activeCount > 0 ? 5000 : 0, persist: persisted, ...over,
  }
}
const stored = (projectId: string, tasks: ReturnType<typeof task>[]) => ({ ...live(projectId, tasks), scope: 'cache', persist: null })
/**
 * The detail pane's budget tab asks for the same list when a project is selected: the first
 * answer is given to both, whichever asks first.
 */
const firstAnswer = (answer: MockAnswer): MockAnswer[] => [{ ...answer, once: true }, { ...answer, once: true }]
const refused = { error: { success: false, code: 'GEE_ERROR', message: 'unreachable' } }

interface PanelOptions {
  answers: Record<string, MockAnswer[]>
  projects?: string[]
  storage?: Record<string, string>
}

/**
 * The main window with a signed-in account on a paused clock: the projects page lists the
 * projects, and the detail pane's task tab is open once the first is selected.
 */
async function openPanel({ answers, projects = ['proj-a'], storage = {} }: PanelOptions): Promise<Page> {
  const page = await harness.context.newPage()
  page.setDefaultTimeout(8000)
  await page.setViewportSize({ width: 1400, height: 900 })
  await page.emulateMedia({ reducedMotion: 'reduce' })
  await page.addInitScript((seed) => {
    localStorage.clear()
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value)
    const played: string[] = []
    Object.defineProperty(window, '__played', { value: played })
    HTMLMediaElement.prototype.play = function play(this: HTMLMediaElement) {
      played.push((this.src.split('/').pop() ?? '').replace(/-[\w-]{8}(?=\.mp3$)/, ''))
      return Promise.resolve()
    }
  }, storage)
  await installMockShell(page, {
    windowLabel: 'main',
    settings: { language: 'en-US', theme: 'light', welcome_completed: true },
    answers: {
      scan_disks_cmd: [{ value: { total: 0, disks: [] } }],
      detect_gee_account_cmd: [{ value: signedIn }],
      detect_gee_projects_cmd: [{ value: { account: EMAIL, projects: projects.map(project) } }],
      get_gee_project_status_cmd: [{ hold: 'never' }],
      detect_gee_project_members_cmd: [{ hold: 'never' }],
      list_cached_gee_tasks_cmd: [{ compute: 'return { projectId: args.payload.projectId, account: null, scope: "cache", tasks: [], activeCount: 0, recommendedPollIntervalMs: 0, persist: null }' }],
      show_system_notification: [{ value: null }],
      ...answers,
    },
  })
  await page.clock.install({ time: START })
  await page.goto(harness.url)
  await page.locator('.dashboard').waitFor()
  await page.locator('.left-sidebar').getByText('Projects', { exact: true }).click()
  await page.getByRole('button', { name: new RegExp(`^${EMAIL}`) }).click()
  await page.locator('.gee-env-list').waitFor()
  await page.clock.pauseAt(START + 3_600_000)
  await selectProject(page, projects[0])
  await page.locator('.right-pane').getByRole('tab', { name: 'Tasks' }).click()
  return page
}

async function selectProject(page: Page, projectId: string): Promise<void> {
  await page.locator('.gee-env-row', { hasText: projectId.toUpperCase() }).click()
}

const panel = (page: Page) => page.locator('.gee-task-panel')
const cardNames = (page: Page) => panel(page).locator('.gee-task-name').allTextContents()
const badges = (page: Page) => panel(page).locator('.gee-task-badge').allTextContents()
const detections = (page: Page) => callsOf(page, 'detect_gee_tasks_cmd')
const played = (page: Page) => page.evaluate(() => (window as unknown as { __played: string[] }).__played)
const notice = (page: Page) => panel(page).locator('.gee-task-notice').textContent()
const refreshButton = (page: Page) => panel(page).getByRole('button', { name: 'Refresh tasks' })

/** Lets the poll timer run out and the answers it asked for settle. */
async function nextPoll(page: Page, calls: number): Promise<void> {
  await page.clock.runFor(5000)
  await expect.poll(() => detections(page)).toHaveLength(calls)
}

describe('polling and outcomes', () => {
  it.each([
    ['SUCCEEDED', ['spring-success.mp3'], [{ title: 'Success!', body: 'Your Export A task completed successfully!' }]],
    ['FAILED', ['spring-failed.mp3'], [{ title: 'Something went wrong!', body: 'Your Export A task failed. Please try again.' }]],
    ['CANCELLED', [], []],
  ])('RUNNING → %s alerts once at most, and polling stops after the first answer without active tasks', async (outcome, clips, notifications) => {
    const ended = task('A', outcome)
    const page = await openPanel({
      storage: { 'tessellar.system-notification': '{"enabled":true}' },
      answers: {
        detect_gee_tasks_cmd: [
          ...firstAnswer({ value: live('proj-a', [task('A', 'RUNNING'), task('B', 'RUNNING')]) }),
          { value: live('proj-a', [ended, task('B', 'RUNNING')]), once: true },
          { value: live('proj-a', [ended, task('B', 'RUNNING')]), once: true },
          { value: live('proj-a', [ended, task('B', 'SUCCEEDED')]) },
        ],
      },
    })
    await expect.poll(() => badges(page)).toEqual(['Running', 'Running'])
    expect(await detections(page)).toEqual(Array(2).fill({ payload: { projectId: 'proj-a', scope: 'all' } }))
    expect(await panel(page).locator('.gee-task-card--active').count()).toBe(2)
    expect(await panel(page).getByRole('progressbar', { name: 'Running' }).first().getAttribute('aria-valuenow')).toBe('40')

    await page.clock.runFor(4999)
    expect(await detections(page)).toHaveLength(2)
    await nextPoll(page, 3)
    await expect.poll(() => badges(page)).toEqual([{ SUCCEEDED: 'Succeeded', FAILED: 'Failed', CANCELLED: 'Cancelled' }[outcome], 'Running'])
    await nextPoll(page, 4)
    await nextPoll(page, 5)
    await expect.poll(() => badges(page)).toContain('Succeeded')
    await page.clock.runFor(60_000)
    expect(await detections(page)).toHaveLength(5)
    // B's success on the last poll sounds too; A's outcome came first.
    const bClip = ['spring-success.mp3']
    const bNote = { title: 'Success!', body: 'Your Export B task completed successfully!' }
    await expect.poll(() => played(page)).toEqual([...clips, ...bClip])
    expect(await callsOf(page, 'show_system_notification')).toEqual([...notifications, bNote])
    await page.close()
  })

  it('makes no sound for tasks already finished when first seen, and no notification while they are off', async () => {
    const page = await openPanel({
      answers: {
        detect_gee_tasks_cmd: [
          ...firstAnswer({ value: live('proj-a', [task('A', 'RUNNING')]) }),
          { value: live('proj-a', [task('A', 'SUCCEEDED'), task('Z', 'FAILED')]) },
        ],
      },
    })
    await expect.poll(() => badges(page)).toEqual(['Running'])
    await nextPoll(page, 3)
    await expect.poll(() => played(page)).toEqual(['spring-success.mp3'])
    expect(await callsOf(page, 'show_system_notification')).toEqual([])
    await page.close()
  })
})

describe('the list', () => {
  it('merges the stored tasks newest first, flags unstored live tasks, and shows the card details', async () => {
    const failed = task('Elevenchars', 'FAILED', {
      description: 'Elevenchars', createTime: '2026-03-02T08:00:00Z', startTime: '2026-03-02T08:00:00Z', endTime: '2026-03-02T09:02:05Z',
      batchEecuUsageSeconds: 12.5, errorMessage: ' Quota exceeded ', errorCode: 8,
    })
    const page = await openPanel({
      answers: {
        detect_gee_tasks_cmd: [{ value: live('proj-a', [task('NEW', 'SUCCEEDED', { createTime: '2026-03-02T09:30:00Z' }), failed]) }],
        list_cached_gee_tasks_cmd: [{ value: stored('proj-a', [task('OLD', 'SUCCEEDED', { createTime: '2026-03-01T09:00:00Z' })]) }],
      },
    })
    await expect.poll(() => cardNames(page)).toEqual(['Export NEW', 'Elevenchar…', 'Export OLD'])
    expect(await notice(page)).toContain('Tasks loaded, but local persist failed')
    expect(await page.locator('.right-pane').getByRole('heading', { name: 'GEE Tasks' }).count()).toBe(1)
    expect(await panel(page).locator('.gee-task-name').nth(1).getAttribute('title')).toBe('Elevenchars')

    const card = panel(page).locator('.gee-task-card').nth(1)
    const expand = card.getByRole('button', { name: 'Expand details' })
    await expand.click()
    const rows = await card.locator('.gee-task-rows').innerText()
    expect(rows).toMatch(/Elapsed\s+1h 02m/)
    expect(rows).toMatch(/EECU\s+12\.50 EECU·s/)
    expect(rows).toMatch(/Failure reason\s+Quota exceeded \(8\)/)
    expect(await card.getByRole('button', { name: 'Collapse details' }).getAttribute('aria-expanded')).toBe('true')
    expect(await panel(page).locator('.gee-task-card').first().locator('.gee-task-rows').innerText()).not.toContain('Failure reason')
    expect(await detections(page)).toHaveLength(2)
    await page.close()
  })

  it('hides the heading and says so for a project without tasks', async () => {
    const page = await openPanel({ answers: { detect_gee_tasks_cmd: [{ value: live('proj-a', []) }] } })
    await panel(page).getByText('No tasks yet').waitFor()
    expect(await page.locator('.right-pane').getByRole('heading', { name: 'GEE Tasks' }).count()).toBe(0)
    await page.close()
  })
})

describe('refreshes and selections', () => {
  it('runs a refresh pressed during a poll right after it, spinning at once', async () => {
    const page = await openPanel({
      answers: {
        detect_gee_tasks_cmd: [
          ...firstAnswer({ value: live('proj-a', [task('A', 'RUNNING')]) }),
          { value: live('proj-a', [task('A', 'RUNNING')]), hold: 'poll', once: true },
          { value: live('proj-a', [task('A', 'SUCCEEDED')]) },
        ],
      },
    })
    await expect.poll(() => badges(page)).toEqual(['Running'])
    await nextPoll(page, 3)
    await refreshButton(page).click()
    expect(await refreshButton(page).locator('svg').getAttribute('class')).toContain('gee-task-spin')
    expect(await refreshButton(page).isDisabled()).toBe(true)
    expect(await detections(page)).toHaveLength(3)
    await releaseHeld(page, 'poll')
    await expect.poll(() => badges(page)).toEqual(['Succeeded'])
    expect(await detections(page)).toHaveLength(4)
    await expect.poll(() => refreshButton(page).isDisabled()).toBe(false)
    // The refresh answered without active tasks: no timer is left.
    await page.clock.runFor(30_000)
    expect(await detections(page)).toHaveLength(4)
    await page.close()
  })

  it('drops a late answer for the project selected before', async () => {
    const page = await openPanel({
      projects: ['proj-a', 'proj-b'],
      answers: {
        detect_gee_tasks_cmd: [
          { match: { projectId: 'proj-a' }, value: live('proj-a', [task('FROM-A', 'RUNNING')]), hold: 'a' },
          { match: { projectId: 'proj-b' }, value: live('proj-b', [task('FROM-B', 'SUCCEEDED')]) },
        ],
      },
    })
    await panel(page).getByText('Querying Earth Engine tasks…').waitFor()
    await selectProject(page, 'proj-b')
    await expect.poll(() => cardNames(page)).toEqual(['Export FRO…'])
    await releaseHeld(page, 'a')
    await page.clock.runFor(10_000)
    expect(await panel(page).locator('.gee-task-name').getAttribute('title')).toBe('Export FROM-B')
    expect((await detections(page)).map((call) => (call.payload as { projectId: string }).projectId)).toEqual(['proj-a', 'proj-a', 'proj-b', 'proj-b'])
    await page.close()
  })
})

describe('failed queries', () => {
  it.each([
    ['the first load with nothing stored shows the failure', [refused], null, [], 'Failed to query tasks. Please try again.'],
    ['a refresh falls back to the stored tasks', [...firstAnswer({ value: live('proj-a', [task('A', 'SUCCEEDED')]) }), refused],
      [task('OLD', 'SUCCEEDED')], ['Export OLD'], 'Network query failed; showing local cache'],
    ['a refresh with nothing stored keeps the tasks shown, under the failure', [...firstAnswer({ value: live('proj-a', [task('A', 'SUCCEEDED')]) }), refused],
      [], ['Export A'], 'Failed to query tasks. Please try again.'],
  ])('%s', async (_case, detectAnswers, storedAfterwards, names, message) => {
    const page = await openPanel({ answers: { detect_gee_tasks_cmd: detectAnswers as MockAnswer[] } })
    if (storedAfterwards) {
      await expect.poll(() => cardNames(page)).toEqual(['Export A'])
      await scriptAnswers(page, 'list_cached_gee_tasks_cmd', [{ value: stored('proj-a', storedAfterwards) }])
      await refreshButton(page).click()
      await expect.poll(() => notice(page)).toContain(message)
    } else {
      await panel(page).getByRole('alert').getByText(message).waitFor()
    }
    expect(await cardNames(page)).toEqual(names)
    await expect.poll(() => refreshButton(page).isDisabled()).toBe(false)
    await page.close()
  })
})
