import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { installingJobFrom, startTrackedTask, taskIdOf, useTaskFollower } from '../../../src/composables/tasks'
import { installFakeShell, refusal, removeFakeShell } from '../support/fake-shell'

afterEach(removeFakeShell)

describe('taskIdOf', () => {
  it.each([
    ['taskId', { taskId: 'create-conda-env-geo' }, 'create-conda-env-geo'],
    ['task_id of a start answer', { task_id: 'delete-conda-env-geo' }, 'delete-conda-env-geo'],
    ['taskId before task_id', { taskId: 'a', task_id: 'b' }, 'a'],
    ['task_id when taskId is empty', { taskId: '', task_id: 'b' }, 'b'],
    ['nothing from a non-text id', { taskId: 7 }, ''],
    ['nothing from a missing record', null, ''],
  ])('reads %s', (_case, record, expected) => {
    expect(taskIdOf(record)).toBe(expected)
  })
})

describe('installingJobFrom', () => {
  const edit = { envName: 'geo', packages: ['rasterio'], removed: ['folium'] }
  it.each([
    ['taskId', { ...edit, taskId: 'edit-geo' }, { ...edit, taskId: 'edit-geo' }],
    ['task_id only, as the core names it', { ...edit, task_id: 'edit-geo' }, { ...edit, task_id: 'edit-geo', taskId: 'edit-geo' }],
    ['a trimmed id', { ...edit, taskId: '  edit-geo ' }, { ...edit, taskId: 'edit-geo' }],
    ['no job without an id', edit, null],
    ['no job for a blank id', { ...edit, taskId: '   ' }, null],
  ])('takes %s', (_case, payload, job) => {
    expect(installingJobFrom(payload)).toEqual(job)
  })
})

const progressOf = (taskId: string, progress: unknown, message = '') => ({ taskId, progress, message })

describe('useTaskFollower', () => {
  it('is subscribed to progress and the finishing event once follow resolves', async () => {
    const shell = installFakeShell()
    const follower = useTaskFollower('conda-delete-finished')
    await follower.follow('delete-conda-env-geo', () => {})
    expect([shell.listenerCount('cli-task-progress'), shell.listenerCount('conda-delete-finished')]).toEqual([1, 1])
    expect([follower.taskId.value, follower.progress.value, follower.percent.value]).toEqual(['delete-conda-env-geo', 0.02, 2])
  })

  it('keeps the highest progress and the last stage message of its own task only', async () => {
    const shell = installFakeShell()
    const follower = useTaskFollower('conda-create-finished')
    await follower.follow('t1', () => {})
    const seen: [number, string][] = []
    for (const payload of [
      progressOf('t1', 0.3, 'waitLock'),
      progressOf('t1', 0.1, '任务已启动'),
      progressOf('other', 0.9, 'createEnvDone'),
      progressOf('t1', 'much', ''),
      progressOf('t1', Number.NaN, '  '),
      progressOf('t1', 0.5, 'editingPackages|geo|1|0'),
      progressOf('t1', 1.5, ''),
    ]) {
      shell.deliver('cli-task-progress', payload)
      seen.push([follower.percent.value, follower.message.value])
    }
    expect(seen).toEqual([
      [30, 'waitLock'], [30, '任务已启动'], [30, '任务已启动'], [30, '任务已启动'], [30, '任务已启动'],
      [50, 'editingPackages|geo|1|0'], [100, 'editingPackages|geo|1|0'],
    ])
  })

  it('hands over the finishing payload of its task, read by taskId or task_id, and stops listening', async () => {
    const shell = installFakeShell()
    const follower = useTaskFollower('gee-project-delete-finished')
    const finished = vi.fn()
    await follower.follow('delete-gee-project-p1', finished)
    shell.deliver('gee-project-delete-finished', { taskId: 'delete-gee-project-p2', status: 'finished', result: null, message: null })
    expect(finished).not.toHaveBeenCalled()
    const payload = { task_id: 'delete-gee-project-p1', status: 'failed', result: null, message: 'denied' }
    shell.deliver('gee-project-delete-finished', payload)
    expect(finished.mock.calls).toEqual([[payload]])
    expect([shell.listenerCount('cli-task-progress'), shell.listenerCount('gee-project-delete-finished')]).toEqual([0, 0])
    expect([follower.taskId.value, follower.progress.value]).toEqual([null, 0])
  })

  it('follows only the newest task when a second one starts', async () => {
    const shell = installFakeShell()
    const follower = useTaskFollower('conda-install-finished')
    const first = vi.fn()
    const second = vi.fn()
    const superseded = follower.follow('edit-conda-pkgs-a', first)
    await follower.follow('edit-conda-pkgs-b', second)
    await superseded
    shell.deliver('conda-install-finished', { taskId: 'edit-conda-pkgs-a', status: 'finished', result: null, message: null })
    shell.deliver('cli-task-progress', progressOf('edit-conda-pkgs-b', 0.4))
    expect([first.mock.calls.length, follower.percent.value, shell.listenerCount('cli-task-progress')]).toEqual([0, 40, 1])
  })

  it('leaves no subscription behind when one cannot be made', async () => {
    const shell = installFakeShell()
    const listen = shell.listen.getMockImplementation()!
    shell.listen.mockImplementationOnce(listen).mockImplementationOnce(() => {
      throw new Error('listen refused')
    })
    const follower = useTaskFollower('conda-create-finished')
    await expect(follower.follow('t1', () => {})).rejects.toThrow('listen refused')
    expect([shell.listenerCount('cli-task-progress'), follower.taskId.value]).toEqual([0, null])
  })

  it('stops with the component scope that created it', async () => {
    const shell = installFakeShell()
    const scope = effectScope()
    const follower = scope.run(() => useTaskFollower('conda-create-finished'))!
    await follower.follow('t1', () => {})
    scope.stop()
    expect([shell.listenerCount('cli-task-progress'), shell.listenerCount('conda-create-finished')]).toEqual([0, 0])
  })
})

describe('startTrackedTask', () => {
  const finished = (taskId: string, status = 'failed') => ({ taskId, status, result: null, message: 'invalid roles' })

  it('hands the follower of the answered id what the task reported before the answer, its end included', async () => {
    const predicted = 'create-gee-project-early-one'
    const shell = installFakeShell({
      create_gee_project_cmd: () => {
        shell.deliver('cli-task-progress', progressOf(predicted, 0.03, 'validatingParams'))
        shell.deliver('gee-project-create-finished', finished(predicted))
        return { task_id: predicted }
      },
    })
    const taskId = await startTrackedTask({ predicted, finishedEvent: 'gee-project-create-finished', send: () => shell.invoke('create_gee_project_cmd') })
    expect(taskId).toBe(predicted)
    const follower = useTaskFollower('gee-project-create-finished')
    const onFinished = vi.fn()
    await follower.follow(taskId, onFinished)
    expect(onFinished.mock.calls).toEqual([[finished(predicted)]])
    expect([follower.taskId.value, shell.listenerCount('cli-task-progress'), shell.listenerCount('gee-project-create-finished')]).toEqual([null, 0, 0])
  })

  it('merges early progress into a task that still runs', async () => {
    const predicted = 'edit-conda-pkgs-geo'
    const shell = installFakeShell({
      add_conda_packages_cmd: () => {
        shell.deliver('cli-task-progress', progressOf(predicted, 0.4, 'waitLock'))
        return { taskId: predicted }
      },
    })
    await startTrackedTask({ predicted, finishedEvent: 'conda-install-finished', send: () => shell.invoke('add_conda_packages_cmd') })
    const follower = useTaskFollower('conda-install-finished')
    await follower.follow(predicted, () => {})
    expect([follower.percent.value, follower.message.value, shell.listenerCount('cli-task-progress')]).toEqual([40, 'waitLock', 1])
  })

  it.each([
    ['a refusal', refusal('CONDA_ERROR', 'busy'), 'busy'],
    ['an answer without an id', () => ({ task_id: '  ' }), 'answer without taskId'],
  ])('rejects %s and leaves no recording behind', async (_case, respond, reason) => {
    const shell = installFakeShell({ import_conda_environment_cmd: respond })
    const start = startTrackedTask({ predicted: 'import-conda-env-geo', finishedEvent: 'conda-create-finished', send: () => shell.invoke('import_conda_environment_cmd') })
    await expect(start).rejects.toMatchObject({ message: reason })
    expect([shell.listenerCount('cli-task-progress'), shell.listenerCount('conda-create-finished')]).toEqual([0, 0])
  })

  it('drops the recording when the answer names another task', async () => {
    const shell = installFakeShell({ create_conda_environment_cmd: () => ({ task_id: 'create-conda-env-renamed' }) })
    const taskId = await startTrackedTask({ predicted: 'create-conda-env-geo', finishedEvent: 'conda-create-finished', send: () => shell.invoke('create_conda_environment_cmd') })
    expect([taskId, shell.listenerCount('cli-task-progress')]).toEqual(['create-conda-env-renamed', 0])
  })
})
