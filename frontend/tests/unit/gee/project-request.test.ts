// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { GeeBillingAccountSummary } from '../../../src/api'
import {
  billingManifestValue,
  billingOptionLabel,
  createPayload,
  displayNameProblem,
  drawSuffix,
  generateProjectId,
  isValidProjectId,
  manifestRows,
  serviceSummary,
  toggleService,
  type ProjectRequest,
} from '../../../src/gee/project-request'

const account = (over: Partial<GeeBillingAccountSummary>): GeeBillingAccountSummary => ({
  billingAccountId: '0000AA-BBBBBB-CCCCCC',
  name: 'billingAccounts/0000AA-BBBBBB-CCCCCC',
  displayName: 'Lab billing',
  open: true,
  currencyCode: 'EUR',
  parent: null,
  masterBillingAccount: null,
  isSubaccount: false,
  ...over,
})

describe('the project id', () => {
  it.each([
    ['My GEE Project', 'my-gee-project-k3x9q2'],
    ['2024 Survey', 'p2024-survey-k3x9q2'],
    ['Google Earth', 'project-k3x9q2'],
    ['___', 'project-k3x9q2'],
    ['!!!!', 'project-k3x9q2'],
    ['geo_lab', 'geo-lab-k3x9q2'],
    ['abc', 'abc-k3x9q2'],
    ['  Null island  ', 'project-k3x9q2'],
    ['SSL test', 'project-k3x9q2'],
    ['undefined', 'project-k3x9q2'],
    ['a'.repeat(30), `${'a'.repeat(23)}-k3x9q2`],
    // the cut leaves a hyphen at position 23, which goes
    [`${'a'.repeat(22)} bcd`, `${'a'.repeat(22)}-k3x9q2`],
    ['   ', ''],
  ])('%j gives %j', (name, id) => {
    expect(generateProjectId(name, 'k3x9q2')).toBe(id)
  })

  it('falls back to geeapp when the suffix itself holds a reserved word', () => {
    expect(generateProjectId('My Project', 'nullab')).toBe('geeapp-nullab')
    expect(isValidProjectId('geeapp-nullab')).toBe(false)
  })

  it.each([
    ['my-gee-project-k3x9q2', true],
    ['abcdef', true],
    ['abcde', false],
    ['a'.repeat(31), false],
    ['1abcdef', false],
    ['abcdef-', false],
    ['Abcdef', false],
    ['my_project', false],
    ['my-google-x', false],
  ])('validity of %j is %s', (id, valid) => {
    expect(isValidProjectId(id)).toBe(valid)
  })
})

describe('the suffix', () => {
  it('discards bytes of 252 and above so every pick is uniform', () => {
    const batches = [[252, 255, 0, 35, 36, 71], [251, 253, 1, 2]]
    const suffix = drawSuffix(() => Uint8Array.from(batches.shift() ?? []))
    // 0→a, 35→9, 36→a, 71→9, 251→251%36=35→9, 1→b
    expect(suffix).toBe('a9a99b')
  })

  it('draws six characters of the alphabet from the platform generator', () => {
    expect(drawSuffix()).toMatch(/^[a-z0-9]{6}$/)
  })
})

describe('the display name', () => {
  it.each([
    ['', 'displayNameRequired'],
    ['   ', 'displayNameRequired'],
    ['a'.repeat(31), 'displayNameTooLong'],
    ['abc', 'displayNameTooShort'],
    [' abc ', 'displayNameTooShort'],
    ['geo_lab', 'displayNameInvalidChars'],
    ['Café lab', 'displayNameInvalidChars'],
    ['!!!!', null],
    [`It's "Lab-1"!`, null],
    ['a'.repeat(30), null],
  ])('%j → %s', (name, problem) => {
    expect(displayNameProblem(name)).toBe(problem)
  })
})

describe('billing', () => {
  it.each([
    ['name and currency', account({}), 'Lab billing · EUR'],
    ['no name, padded currency', account({ displayName: '  ', currencyCode: ' USD ' }), '0000AA-BBBBBB-CCCCCC · USD'],
    ['closed, no currency', account({ open: false, currencyCode: '' }), 'Lab billing (Closed)'],
  ])('labels %s', (_case, entry, label) => {
    expect(billingOptionLabel(entry, 'Closed')).toBe(label)
  })

  it.each([
    ['nothing chosen', null, '—'],
    ['a listed account', '0000AA-BBBBBB-CCCCCC', 'Lab billing (0000AA-BBBBBB-CCCCCC)'],
    ['an unlisted id', 'ZZ', 'ZZ'],
  ])('shows %s in the manifest', (_case, chosen, value) => {
    expect(billingManifestValue(chosen, [account({})])).toBe(value)
  })
})

describe('services', () => {
  it('keeps the required ones and the switch-on order of the optional ones', () => {
    let chosen = toggleService([], 'bigquery.googleapis.com')
    chosen = toggleService(chosen, 'aiplatform.googleapis.com')
    chosen = toggleService(chosen, 'earthengine.googleapis.com')
    expect(chosen).toEqual(['bigquery.googleapis.com', 'aiplatform.googleapis.com'])
    expect(toggleService(chosen, 'bigquery.googleapis.com')).toEqual(['aiplatform.googleapis.com'])
  })

  it.each([
    [[], '—'],
    [['earthengine.googleapis.com'], 'earthengine.googleapis.com'],
    [['a', 'b', 'c'], '3 APIs configured'],
  ])('summarises %j as %j', (services, summary) => {
    expect(serviceSummary(services, '{count} APIs configured')).toBe(summary)
  })
})

describe('the request', () => {
  const request: ProjectRequest = {
    account: ' me@example.org ',
    displayName: ' My GEE Project ',
    projectId: 'my-gee-project-k3x9q2',
    billingAccountId: '',
    templateId: 'remoteSensing',
    chosenOptional: ['bigquery.googleapis.com', 'aiplatform.googleapis.com'],
  }

  it('sends trimmed names, no billing for an empty choice, the template roles and the services in order', () => {
    expect(createPayload(request)).toEqual({
      account: 'me@example.org',
      projectId: 'my-gee-project-k3x9q2',
      displayName: 'My GEE Project',
      purpose: 'noncommercial',
      billingAccountId: null,
      permissionTemplateId: 'remoteSensing',
      roles: ['roles/serviceusage.serviceUsageConsumer', 'roles/earthengine.writer', 'roles/storage.objectAdmin'],
      enabledApis: ['earthengine.googleapis.com', 'storage.googleapis.com', 'bigquery.googleapis.com', 'aiplatform.googleapis.com'],
    })
  })

  const texts = {
    account: 'Account', projectId: 'Project ID', displayName: 'Display name', purpose: 'Purpose', billingAccount: 'Billing account',
    permissionTemplate: 'Role template', enabledApis: 'Enabled APIs', roles: 'Roles', purposeValue: 'Noncommercial / research',
    templateLabel: (id: string) => `template ${id}`,
  }

  it('lists the manifest rows in order, labelling only the first service and role', () => {
    const rows = manifestRows({ ...request, chosenOptional: [] , templateId: 'geospatial' }, [], texts)
    expect(rows.map((row) => [row.key, row.item, row.value])).toEqual([
      ['account', 'Account', 'me@example.org'],
      ['projectId', 'Project ID', 'my-gee-project-k3x9q2'],
      ['displayName', 'Display name', 'My GEE Project'],
      ['purpose', 'Purpose', 'Noncommercial / research'],
      ['billingAccount', 'Billing account', '—'],
      ['permissionTemplate', 'Role template', 'template geospatial'],
      ['api-earthengine.googleapis.com', 'Enabled APIs', 'earthengine.googleapis.com'],
      ['api-storage.googleapis.com', '', 'storage.googleapis.com'],
      ['role-roles/serviceusage.serviceUsageConsumer', 'Roles', 'roles/serviceusage.serviceUsageConsumer'],
      ['role-roles/earthengine.viewer', '', 'roles/earthengine.viewer'],
      ['role-roles/storage.objectViewer', '', 'roles/storage.objectViewer'],
    ])
  })

  it.each([
    ['the id without a name', { displayName: ' ' }, 'my-gee-project-k3x9q2', 'my-gee-project-k3x9q2'],
    ['dashes with neither', { displayName: '', projectId: '', account: '' }, '—', '—'],
  ])('falls back to %s', (_case, over, idValue, nameValue) => {
    const rows = manifestRows({ ...request, ...over }, [], texts)
    expect(rows.find((row) => row.key === 'projectId')?.value).toBe(idValue)
    expect(rows.find((row) => row.key === 'displayName')?.value).toBe(nameValue)
  })
})
