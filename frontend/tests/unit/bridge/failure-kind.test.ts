// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { describeFailure, kindSentencesAt, type FailureKind } from '../../../src/bridge/failure-kind'
import { catalogueFor, textAt, welcomeTableFor } from '../../../src/i18n/text-tables'

const URL = 'https://dl.example/micromamba.tar.bz2'
const IO = '网络连接或文件读写未能完成。详情: '
const record = (message: string, code = 'IO_EXCEPTION') => ({ code, message, success: false })
const english = kindSentencesAt((path) => textAt(catalogueFor('en-US'), path) ?? '', 'failure.kinds')

describe('a failure told by its kind', () => {
  it.each<[string, unknown, FailureKind, string]>([
    ['the user\'s cancel of a download', record(`${IO}下载 Micromamba 已取消 (${URL}): 用户取消`), 'cancelled', 'Cancelled, as asked.'],
    ['a task ended on request', record('任务已被取消: create-conda-env-geo', 'TASK_CANCELLED'), 'cancelled', 'Cancelled, as asked.'],
    ['an error status of the server', record(`${IO}下载失败 (${URL}): 服务器返回 HTTP 404\ncurl: (22) The requested URL returned error: 404`), 'serverError', 'The server answered with an error (HTTP 404).'],
    ['a stall after some bytes', record(`${IO}下载 Micromamba 停滞 (${URL}): 已收到 2048 字节后，60 秒内没有足够的新数据\ncurl: (28) Operation too slow.`), 'stalled', 'The download stalled: nothing more came after 2.0 KB.'],
    ['a stall before any byte', record(`${IO}下载 Micromamba 停滞 (${URL}): 已收到 0 字节后，60 秒内没有足够的新数据`), 'stalled', 'The download stalled: nothing more came after 0 B.'],
    ['no connection', record(`${IO}下载失败 (${URL}): 无法连接下载服务器\ncurl: (7) Failed to connect`), 'networkDown', 'The server could not be reached. Check your network and try again.'],
    ['a file that cannot be written', record(`${IO}下载失败: 无法写入下载文件 /data/tmp/micromamba.tar.bz2: File exists`), 'writeFailed', 'The downloaded file could not be written to disk.'],
    ['curl missing', record(`${IO}下载失败 (${URL}): 未找到程序 curl`), 'toolMissing', 'A program it needs is missing: curl.'],
    ['tar missing', record(`${IO}解压 Micromamba 失败（需要 tar）: No such file or directory`), 'toolMissing', 'A program it needs is missing: tar.'],
    ['the whole download past its limit', record(`${IO}下载 Micromamba 超时 (${URL}): curl 未在 3600000 毫秒内结束，已终止`), 'timedOut', 'The download took too long and was stopped.'],
    ['a failure of no known kind', record('Conda 环境状态异常。详情: micromamba create 失败，退出码: Some(1)', 'CONDA_ENV_ERROR'), 'unknown', 'The view says it failed.'],
    ['a thrown script error', new Error('no volume'), 'unknown', 'The view says it failed.'],
  ])('%s', (_case, error, kind, headline) => {
    const told = describeFailure(error, english, 'The view says it failed.')
    expect([told.kind, told.headline]).toEqual([kind, headline])
  })

  it('keeps the core\'s words and the tool\'s output behind it, each line once', () => {
    const curl = 'curl: (28) Operation too slow. Less than 1024 bytes/sec transferred the last 60 seconds'
    const told = describeFailure(record(`${IO}下载 Micromamba 停滞 (${URL}): 已收到 2048 字节后，60 秒内没有足够的新数据\n${curl}\n${curl}\n${curl}`), english, '')
    expect(told.details).toBe(`${IO}下载 Micromamba 停滞 (${URL}): 已收到 2048 字节后，60 秒内没有足够的新数据\n${curl}`)
  })

  it.each([
    ['the main catalogue', catalogueFor, 'failure.kinds'],
    ['the welcome table', welcomeTableFor, 'environment.failureKinds'],
  ] as const)('has in %s a sentence for every kind in every language, naming what its kind names', (_table, tableFor, prefix) => {
    for (const language of ['zh-CN', 'en-US', 'zh-HK', 'es-ES', 'fr-FR']) {
      const sentences = kindSentencesAt((path) => textAt(tableFor(language), path) ?? '', prefix)
      expect(Object.values(sentences).every((sentence) => sentence.trim() !== ''), language).toBe(true)
      expect([sentences.serverError, sentences.stalled, sentences.toolMissing].map((s) => s.match(/\{\w+\}/)?.[0]), language)
        .toEqual(['{status}', '{received}', '{tool}'])
    }
  })
})
