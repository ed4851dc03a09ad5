// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { updateStatusLabel, type UpdateStatus } from '../../../src/settings/update-status'

const texts = { checking: 'Checking…', latest: "You're up to date", available: 'Update {version} available', failed: 'Update check failed' }

describe('the update status hint', () => {
  it.each<[UpdateStatus, string, string]>([
    ['idle', '', ''],
    ['checking', '', 'Checking…'],
    ['latest', '', "You're up to date"],
    ['available', '0.5.0', 'Update 0.5.0 available'],
    ['error', 'Check for updates in the app', 'Check for updates in the app'],
    ['error', '', 'Update check failed'],
  ])('%s with detail %j', (status, detail, expected) => {
    expect(updateStatusLabel(status, detail, texts)).toBe(expected)
  })
})
