// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { WELCOME_TABLE } from '../../../src/i18n/text-tables'
import { previewSampleResult } from '../../../src/api/preview/bundles'
import { migrationCopy, previewSummaryLine, type MigrationPhase } from '../../../src/welcome/migration'

const texts = WELCOME_TABLE['en-US'].changeMachine

describe('the preview’s summary line', () => {
  it.each([
    ['two environments, one template, no tasks', { environmentCount: 2, templateCount: 1, geeTaskCount: 0 }, 'Envs 2 · Templates 1 · GEE tasks 0'],
    ['a missing count', { environmentCount: 2, templateCount: 1 }, 'Envs 2 · Templates 1 · GEE tasks 0'],
    ['no counts at all', {}, 'Envs 0 · Templates 0 · GEE tasks 0'],
    ['no preview held', null, ''],
  ])('%s', (_case, preview, line) => {
    expect(previewSummaryLine(texts.previewSummary, preview)).toBe(line)
  })

  it('fills each placeholder once, in every language', () => {
    expect(previewSummaryLine(WELCOME_TABLE['zh-CN'].changeMachine.previewSummary, { environmentCount: 3, templateCount: 4, geeTaskCount: 5 }))
      .toBe('3 个环境 · 4 个模版 · 5 个 GEE 任务')
    expect(previewSummaryLine('{envs} {envs}', { environmentCount: 1 })).toBe('1 {envs}')
  })
})

describe('the migration step’s texts by phase', () => {
  it.each<[MigrationPhase, string, string, string]>([
    ['idle', '', 'Migrating from another computer?', texts.description],
    ['parsing', '', 'Validating migration pack', 'We check file integrity and software markers before continuing.'],
    ['preview', '', 'Migration pack looks good', 'The pack is valid. Nothing has been imported: this step only checks what the pack holds.'],
    ['failed', 'Migration pack is empty', 'Migration pack failed validation', 'Migration pack is empty'],
    ['failed', '', 'Migration pack failed validation', texts.failedDescription],
  ])('%s with error text %j', (phase, errorText, title, description) => {
    expect(migrationCopy(phase, texts, errorText)).toEqual({ title, description })
  })

  it('never promises an import in any language', () => {
    for (const table of Object.values(WELCOME_TABLE)) expect(table.changeMachine.previewDescription).not.toMatch(/workspace|工作台|espacio de trabajo|espace de travail/i)
  })
})

describe('the preview mode’s check', () => {
  it('accepts any bundle with zero counts and the text’s length', () => {
    expect(previewSampleResult('# bundle\n{}')).toMatchObject({
      readyToImport: true,
      environmentCount: 0,
      templateCount: 0,
      geeTaskCount: 0,
      sourceBytes: 11,
    })
  })
})
