import { afterEach, describe, expect, it } from 'vitest'
import { createEarlyTaskEvents } from '../../../src/composables/early-task-events'
import { predictedTaskId } from '../../../src/composables/task-events'
import { installFakeShell, removeFakeShell } from '../support/fake-shell'

afterEach(removeFakeShell)

describe('early task events', () => {
  it('keeps the highest progress, the last stage and a finishing event of its own task until taken', async () => {
    const shell = installFakeShell()
    const log = createEarlyTaskEvents()
    const id = predictedTaskId.create(' geo ')
    await log.record(id, 'conda-create-finished')
    shell.deliver('cli-task-progress', { taskId: id, progress: 0.4, message: 'waitLock' })
    shell.deliver('cli-task-progress', { taskId: id, progress: 0.1, message: ' ' })
    shell.deliver('cli-task-progress', { taskId: 'create-conda-env-other', progress: 0.9, message: 'queuing' })
    shell.deliver('conda-create-finished', { taskId: 'create-conda-env-other', status: 'failed' })
    expect(log.take(id)).toEqual({ progress: 0.4, message: 'waitLock', finished: null })
    expect([shell.listenerCount('cli-task-progress'), shell.listenerCount('conda-create-finished')]).toEqual([0, 0])
  })

  it('hands over a task that ended before it was taken, once', async () => {
    const shell = installFakeShell()
    const log = createEarlyTaskEvents()
    await log.record('edit-conda-pkgs-geo', 'conda-install-finished')
    const finished = { taskId: 'edit-conda-pkgs-geo', status: 'finished', result: null, message: null }
    shell.deliver('conda-install-finished', finished)
    expect(log.take('edit-conda-pkgs-geo')?.finished).toEqual(finished)
    expect(log.take('edit-conda-pkgs-geo')).toBeNull()
  })

  it('drops a recording whose command was refused', async () => {
    const shell = installFakeShell()
    const log = createEarlyTaskEvents()
    await log.record('import-conda-env-geo', 'conda-create-finished')
    log.drop('import-conda-env-geo')
    expect([shell.listenerCount('cli-task-progress'), log.take('import-conda-env-geo')]).toEqual([0, null])
  })
})
