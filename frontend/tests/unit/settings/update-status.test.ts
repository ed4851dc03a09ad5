// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { updateStatusLabel, type UpdateStatus } from '../../../src/settings/update-status'

const texts = { checking: 'Checking…', latest: "You're up to date", available: 'Update {version} available', failed: 'Update check failed', unavailable: 'Check for updates in the app' }

describe('the update status hint', () => {
  it.each<[UpdateStatus, string, string]>([
    ['idle', '', ''],
    ['checking', '', 'Checking…'],
    ['latest', '', "You're up to date"],
    ['available', '0.5.0', 'Update 0.5.0 available'],
    ['error', '', 'Update check failed'],
    ['unavailable', '', 'Check for updates in the app'],
  ])('%s with detail %j', (status, detail, expected) => {
    expect(updateStatusLabel(status, detail, texts)).toBe(expected)
  })
})
