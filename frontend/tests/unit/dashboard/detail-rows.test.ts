// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { GeeProjectMemberSummary, GetGeeProjectStatusResult } from '../../../src/api'
import { catalogueFor } from '../../../src/i18n/text-tables'
import {
  budgetConsumed,
  budgetQuota,
  consumedText,
  memberRows,
  projectTitle,
  quotaCaption,
  statusRows,
  templatePackageRows,
} from '../../../src/dashboard/detail-rows'
import { gaugeOptions, readGaugePalette } from '../../../src/dashboard/eecu-gauge'

const en = catalogueFor('en-US')

const member = (overrides: Partial<GeeProjectMemberSummary>): GeeProjectMemberSummary => ({
  member: 'user:ada@example.org', kind: 'user', principal: 'ada@example.org', roles: [], ...overrides,
})

describe('member rows', () => {
  it('gives a member with three roles three rows, naming the member only in the first', () => {
    const rows = memberRows([member({ roles: ['roles/owner', 'ROLES/editor', 'projects/x/roles/custom'] })], en)
    expect(rows).toEqual([
      { id: 'user:ada@example.org-roles/owner-0', principal: 'ada@example.org', kindLabel: 'User', role: 'owner' },
      { id: 'user:ada@example.org-ROLES/editor-1', principal: '', kindLabel: '', role: 'editor' },
      { id: 'user:ada@example.org-projects/x/roles/custom-2', principal: '', kindLabel: '', role: 'projects/x/roles/custom' },
    ])
  })

  it.each([
    ['one row with a dash for a member without roles', member({ roles: [] }), { id: 'user:ada@example.org-none-0', role: '—' }],
    ['the member text when no principal is given', member({ principal: '', roles: ['roles/viewer'] }), { principal: 'user:ada@example.org' }],
    ['the unknown kind for another kind', member({ kind: 'robot' as never, roles: ['roles/viewer'] }), { kindLabel: 'Unknown' }],
    ['the service account kind', member({ kind: 'serviceAccount', roles: ['roles/viewer'] }), { kindLabel: 'Service account' }],
  ])('shows %s', (_case, input, expected) => {
    expect(memberRows([input], en)[0]).toMatchObject(expected)
  })

  it('gives no rows for no member list', () => {
    expect(memberRows(undefined, en)).toEqual([])
  })
})

const status = (overrides: Partial<GetGeeProjectStatusResult> = {}): GetGeeProjectStatusResult => ({
  projectId: 'p', apis: [{ api: 'earthengine.googleapis.com', state: 'ENABLED', enabled: true }], allApisEnabled: true,
  billingEnabled: false, billingAccountId: null, isRegistered: false, registrationState: '', registrationUrl: '', ...overrides,
})

describe('status rows', () => {
  it('lists the APIs, then billing and registration', () => {
    expect(statusRows(status(), en)).toEqual([
      { id: 'api-earthengine.googleapis.com-0', item: 'APIs', detail: 'earthengine.googleapis.com', ok: true },
      { id: 'billing', item: 'Billing account', detail: 'Not linked', ok: false },
      { id: 'registration', item: 'Earth Engine academic registration', detail: 'Not registered', ok: false },
    ])
  })

  it.each([
    ['a known state by its text', ' REGISTERED_NOT_COMMERCIALLY ', 'Registered (non-commercial)'],
    ['an unknown state as it is', 'PENDING_REVIEW', 'PENDING_REVIEW'],
    ['an empty state as not registered', '', 'Not registered'],
  ])('names %s', (_case, registrationState, detail) => {
    expect(statusRows(status({ registrationState }), en)[2].detail).toBe(detail)
  })
})

describe('template package rows', () => {
  it.each([
    ['a plain name', 'folium', { id: 'folium-0', name: 'folium', category: '—', channel: 'conda-forge', description: '—', license: '—', sizeBytes: 0 }],
    ['a record sized in megabytes', { name: ' gdal ', categoryId: 'vectorGis', sizeMb: 1.5, license: 'MIT' },
      { id: 'gdal-0', name: 'gdal', category: 'Vector & GIS basics', description: 'No description yet', license: 'MIT', sizeBytes: 1572864 }],
    ['a record with its own size, category and description', { name: 'x', categoryId: 'nope', category: 'Own', sizeBytes: 12, sizeMb: 9, description: 'Mine' },
      { category: 'Own', description: 'Mine', sizeBytes: 12 }],
    ['a record without a name or size', {}, { name: '—', sizeBytes: 0 }],
  ])('reads %s', (_case, entry, expected) => {
    expect(templatePackageRows([entry], en)[0]).toMatchObject(expected)
  })

  it('gives no rows when the packages are not a list', () => {
    expect(templatePackageRows('gdal', en)).toEqual([])
  })
})

describe('EECU budget', () => {
  const tasks = (...usages: unknown[]) => ({ tasks: usages.map((batchEecuUsageSeconds) => ({ batchEecuUsageSeconds })) }) as never

  it.each([
    ['usages in hours', tasks(3600, 1800), 1.5],
    ['nothing from missing, negative, zero and non-numeric usages', tasks(undefined, null, -3600, 0, Number.NaN, Infinity, '3600', 7200), 2],
    ['nothing without tasks', null, 0],
  ])('adds %s', (_case, result, hours) => {
    expect(budgetConsumed(result)).toBe(hours)
  })

  it.each([
    [true, 1000, '1000EECU·h'],
    [false, 150, '150EECU·h'],
  ])('gives a quota for billing %s', (billingEnabled, quota, caption) => {
    expect(budgetQuota({ billingEnabled })).toBe(quota)
    expect(quotaCaption(budgetQuota({ billingEnabled }), 'EECU·h')).toBe(caption)
  })

  it('gives the small quota while no status is loaded, and writes odd figures plainly', () => {
    expect(budgetQuota(null)).toBe(150)
    expect(quotaCaption(12.5, 'h')).toBe('12.50h')
    expect(quotaCaption(Number.NaN, 'h')).toBe('0h')
    expect(consumedText(Number.NaN)).toBe('0.00')
  })

  it('caps the needle at the quota while the value text reads what was used', () => {
    const palette = readGaugePalette({ getPropertyValue: () => '' })
    const texts = { consumedLabel: 'Consumed EECU', unit: 'EECU·h', legend: ['Cruise', 'Load', 'Overload', 'Red Zone'] as [string, string, string, string] }
    const gauge = gaugeOptions(150, 180, texts, palette).series[0] as ReturnType<typeof gaugeOptions>['series'][0] & { detail: { formatter(): string }; axisLine: { lineStyle: { color: unknown } } }
    expect(gauge.data).toEqual([{ value: 150, name: 'Consumed EECU' }])
    expect(gauge.detail.formatter()).toBe('180.00 EECU·h')
    expect(gauge.max).toBe(150)
    expect(gauge.axisLine.lineStyle.color).toEqual([[0.5, '#10B981'], [0.8, '#3B82F6'], [0.95, '#F59E0B'], [1, '#EF4444']])
  })
})

it('titles a project by its name, else its id', () => {
  expect(projectTitle({ name: ' Geo ', projectId: 'p' })).toBe('Geo')
  expect(projectTitle({ name: null, projectId: ' p-1 ' })).toBe('p-1')
})
