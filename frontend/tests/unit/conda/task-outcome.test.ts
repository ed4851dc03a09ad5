// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { ActivateEnvResult } from '../../../src/api'
import { endedJobDetail, endedJobOf, endedJobSentence, terminalNotOpenedSentence } from '../../../src/conda/task-outcome'
import { catalogueFor, textAt } from '../../../src/i18n/text-tables'

const textIn = (code: string) => (path: string) => textAt(catalogueFor(code), path) ?? ''
const create = { taskId: 'create-conda-env-geo2', envName: 'geo2', pythonVersion: '3.11' }
const imported = { taskId: 'import-conda-env-lab', envName: 'lab', pythonVersion: '3.12', mode: 'import' as const }

describe('a job that ended without its environment', () => {
  it.each([
    ['a failed create', create, 'failed', ' solve failed \n', 'en-US', 'Creating “geo2” failed.', 'solve failed'],
    ['a timed-out import', imported, 'timeout', '导入超时', 'es-ES', 'Se agotó el tiempo al importar «lab».', '导入超时'],
    ['a cancelled create, told without the task\'s text', create, 'cancelled', '用户取消', 'zh-HK', '已取消建立「geo2」。', ''],
    ['an unknown status, told as a failure', imported, 'exploded', null, 'fr-FR', 'L’importation de « lab » a échoué.', ''],
  ])('%s', (_case, job, status, message, language, sentence, detail) => {
    const ended = endedJobOf(job, { taskId: job.taskId, status: status as 'failed', result: null, message })
    expect([endedJobSentence(ended, textIn(language)), endedJobDetail(ended)]).toEqual([sentence, detail])
  })
})

describe('an activation whose terminal did not open', () => {
  const answer = (extra: Partial<ActivateEnvResult>): ActivateEnvResult => ({
    success: true, envName: 'geo', prefix: '/d/envs/geo', pythonPath: '/d/envs/geo/bin/python', terminalOpened: false, terminalError: null, ...extra,
  })
  it.each([
    ['names the reason in the page\'s words', answer({ terminalFailure: 'noReport', terminalError: '终端未运行激活脚本' }),
      '“geo” is active, but the terminal could not be opened: the terminal did not run the activation in time.'],
    ['falls back to the core\'s text without a reason word', answer({ terminalError: 'osascript failed' }),
      '“geo” is active, but the terminal could not be opened: osascript failed'],
    ['falls back to the core\'s text for a reason it does not know', answer({ terminalFailure: 'unheardOf' as 'failed', terminalError: 'odd' }),
      '“geo” is active, but the terminal could not be opened: odd'],
    ['names the requested environment when the answer has no name', answer({ envName: '', terminalFailure: 'startFiles' }),
      '“climate” is active, but the terminal could not be opened: its start files could not be written.'],
    ['says nothing for an opened terminal', answer({ terminalOpened: true }), null],
    ['says nothing without any reason', answer({}), null],
  ])('%s', (_case, result, sentence) => {
    expect(terminalNotOpenedSentence(result, 'climate', textIn('en-US'))).toBe(sentence)
  })
})
