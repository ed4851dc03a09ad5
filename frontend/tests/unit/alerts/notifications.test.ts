import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  alertTaskOutcome,
  enableSystemNotifications,
  notifyTaskOutcome,
  requestNotificationPermission,
  showTaskNotification,
  SYSTEM_NOTIFICATION_KEY,
  TASK_SOUND_KEY,
  taskAlertName,
} from '../../../src/alerts'
import { catalogueFor } from '../../../src/i18n/text-tables'
import { installFakeShell, refusal, removeFakeShell, type Responder } from '../support/fake-shell'

const granted = (answer: boolean): Responder => () => answer
const asked = (answer: string): Responder => () => answer
const delivered: Responder = () => null
const undeliverable = refusal('INTERNAL_ERROR', '系统通知失败: no server')
const quiet = { report_frontend_error: () => null }

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  removeFakeShell()
  window.localStorage.clear()
  vi.restoreAllMocks()
})

describe('requestNotificationPermission', () => {
  it('is false outside the shell', async () => {
    await expect(requestNotificationPermission()).resolves.toBe(false)
  })

  it.each<[string, Record<string, Responder>, boolean, string[]]>([
    ['already granted', { 'plugin:notification|is_permission_granted': granted(true) }, true, ['plugin:notification|is_permission_granted']],
    ['granted when asked', {
      'plugin:notification|is_permission_granted': granted(false),
      'plugin:notification|request_permission': asked('granted'),
    }, true, ['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']],
    ['denied when asked', {
      'plugin:notification|is_permission_granted': granted(false),
      'plugin:notification|request_permission': asked('denied'),
    }, false, ['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']],
  ])('%s', async (_case, responders, expected, calls) => {
    const shell = installFakeShell(responders)
    await expect(requestNotificationPermission()).resolves.toBe(expected)
    expect(shell.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(calls)
  })

  it('is false when the shell refuses the question', async () => {
    installFakeShell({ 'plugin:notification|is_permission_granted': refusal('X', 'not granted') })
    await expect(requestNotificationPermission()).resolves.toBe(false)
    expect(console.error).toHaveBeenCalledWith('[gee-task-notify] request permission failed:', { success: false, code: 'X', message: 'not granted' })
  })
})

describe('showTaskNotification', () => {
  it('posts title and body through the core', async () => {
    const shell = installFakeShell({ show_system_notification: delivered })
    await expect(showTaskNotification('Done', 'Export finished')).resolves.toBe(true)
    expect(shell.callsOf('show_system_notification')).toEqual([{ title: 'Done', body: 'Export finished' }])
  })

  it('is false, and reported, when the core refuses it', async () => {
    const shell = installFakeShell({ ...quiet, show_system_notification: undeliverable })
    await expect(showTaskNotification('Done', '')).resolves.toBe(false)
    expect(console.error).toHaveBeenCalledWith('[gee-task-notify] showSystemNotification failed:', expect.objectContaining({ code: 'INTERNAL_ERROR' }))
    expect(shell.callsOf('report_frontend_error')).toHaveLength(1)
  })
})

describe('enableSystemNotifications', () => {
  it.each<[string, Record<string, Responder>, boolean]>([
    ['granted and delivered', { 'plugin:notification|is_permission_granted': granted(true), show_system_notification: delivered }, true],
    ['denied but delivered', {
      'plugin:notification|is_permission_granted': granted(false),
      'plugin:notification|request_permission': asked('denied'),
      show_system_notification: delivered,
    }, true],
    ['granted but undeliverable', { ...quiet, 'plugin:notification|is_permission_granted': granted(true), show_system_notification: undeliverable }, true],
    ['denied and undeliverable', {
      ...quiet,
      'plugin:notification|is_permission_granted': granted(false),
      'plugin:notification|request_permission': asked('denied'),
      show_system_notification: undeliverable,
    }, false],
  ])('%s', async (_case, responders, expected) => {
    const shell = installFakeShell(responders)
    await expect(enableSystemNotifications({ title: 'Enabled', body: 'Preview' })).resolves.toBe(expected)
    expect(shell.callsOf('show_system_notification')).toEqual([{ title: 'Enabled', body: 'Preview' }])
  })

  it('asks nothing for a blank title, a body that is no text posts an empty one', async () => {
    const shell = installFakeShell({ 'plugin:notification|is_permission_granted': granted(true), show_system_notification: delivered })
    await expect(enableSystemNotifications({ title: '  ' })).resolves.toBe(false)
    expect(shell.invoke).not.toHaveBeenCalled()
    await enableSystemNotifications({ title: 'Enabled', body: 42 })
    expect(shell.callsOf('show_system_notification')).toEqual([{ title: 'Enabled', body: '' }])
  })

  it('is false outside the shell', async () => {
    await expect(enableSystemNotifications({ title: 'Enabled' })).resolves.toBe(false)
  })
})

describe('notifyTaskOutcome', () => {
  it.each([
    ['switched on', '{"enabled":true}', 'Task done', 1],
    ['never switched on', null, 'Task done', 0],
    ['switched off', '{"enabled":false}', 'Task done', 0],
    ['a blank title', '{"enabled":true}', ' ', 0],
  ])('posts only when %s', async (_case, raw, title, count) => {
    if (raw) window.localStorage.setItem(SYSTEM_NOTIFICATION_KEY, raw)
    const shell = installFakeShell({ show_system_notification: delivered })
    await notifyTaskOutcome({ title, body: 'b' })
    expect(shell.callsOf('show_system_notification')).toHaveLength(count)
  })
})

describe('a task outcome', () => {
  it.each([
    [{ description: ' NDVI export ', operationId: 'OP1' }, 'NDVI export'],
    [{ description: '   ', operationId: ' OP1 ' }, 'OP1'],
    [{ description: null, operationId: null }, '—'],
    [{}, '—'],
  ])('names the task %j as %s', (task, name) => {
    expect(taskAlertName(task)).toBe(name)
  })

  const sounds: string[] = []
  beforeEach(() => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      sounds.push(this.src.split('/').pop() ?? '')
      return Promise.resolve()
    })
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
    sounds.length = 0
  })

  const settle = () => new Promise((done) => setTimeout(done, 0))

  it('replaces every {taskName} of the body in the texts’ language', async () => {
    window.localStorage.setItem(SYSTEM_NOTIFICATION_KEY, '{"enabled":true}')
    const shell = installFakeShell({ show_system_notification: delivered })
    const texts = { geeTaskNotifaction: { fail: { title: 'Oops', body: '{taskName} failed; rerun {taskName}' } } }
    alertTaskOutcome({ description: 'Clip', operationId: 'OP' }, 'failed', texts)
    await settle()
    expect(shell.callsOf('show_system_notification')).toEqual([{ title: 'Oops', body: 'Clip failed; rerun Clip' }])
    expect(sounds).toEqual(['spring-failed.mp3'])
  })

  it.each([
    ['success', 'fr-FR', { title: 'Réussite !', body: 'Votre tâche Clip s’est terminée avec succès !' }],
    ['failed', 'zh-CN', { title: '出现了一些问题！', body: '你的 Clip 任务运行失败，请重试。' }],
  ] as const)('takes the %s texts of the catalogue in %s', async (kind, language, posted) => {
    window.localStorage.setItem(SYSTEM_NOTIFICATION_KEY, '{"enabled":true}')
    const shell = installFakeShell({ show_system_notification: delivered })
    alertTaskOutcome({ description: 'Clip' }, kind, catalogueFor(language))
    await settle()
    expect(shell.callsOf('show_system_notification')).toEqual([posted])
  })

  it('sounds without notifying, notifies without sounding, or neither', async () => {
    const shell = installFakeShell({ show_system_notification: delivered })
    alertTaskOutcome({ description: 'A' }, 'success', catalogueFor('en-US'))
    await settle()
    expect([sounds.length, shell.callsOf('show_system_notification').length]).toEqual([1, 0])

    window.localStorage.setItem(TASK_SOUND_KEY, '{"enabled":false}')
    window.localStorage.setItem(SYSTEM_NOTIFICATION_KEY, '{"enabled":true}')
    alertTaskOutcome({ description: 'A' }, 'success', catalogueFor('en-US'))
    await settle()
    expect([sounds.length, shell.callsOf('show_system_notification').length]).toEqual([1, 1])

    alertTaskOutcome({ description: 'A' }, 'success', {})
    await settle()
    expect([sounds.length, shell.callsOf('show_system_notification').length]).toEqual([1, 1])
  })

  it('posts both notifications of two tasks ending together, and sounds only the second', async () => {
    window.localStorage.setItem(SYSTEM_NOTIFICATION_KEY, '{"enabled":true}')
    window.localStorage.setItem(TASK_SOUND_KEY, '{"successId":"orbit","failedId":"warp"}')
    const shell = installFakeShell({ show_system_notification: delivered })
    alertTaskOutcome({ description: 'A' }, 'success', catalogueFor('en-US'))
    alertTaskOutcome({ description: 'B' }, 'failed', catalogueFor('en-US'))
    await settle()
    expect(shell.callsOf('show_system_notification').map((call) => call.body)).toEqual([
      'Your A task completed successfully!', 'Your B task failed. Please try again.',
    ])
    // Only the last sound is heard.
    expect(sounds).toEqual(['warp-failed.mp3'])
  })
})
