import { afterEach, describe, expect, it } from 'vitest'
import type { GeeAccountDetectResult } from '../../../src/api'
import { createGeeAccount } from '../../../src/composables/account'
import { accountDetection, organization } from '../support/core-records'
import { installFakeShell, refusal, removeFakeShell } from '../support/fake-shell'

afterEach(removeFakeShell)

const stateOf = (account: ReturnType<typeof createGeeAccount>) => ({
  isLoggedIn: account.isLoggedIn.value,
  account: account.account.value,
  username: account.username.value,
  organization: account.organizationLabel.value,
  organizations: account.organizations.value.length,
  canCreateProjects: account.canCreateProjects.value,
  hasError: account.hasError.value,
})

describe('organisation answer', () => {
  const locked = organization({ organizationId: '77', displayName: '  ', canCreateProjects: false })
  it.each([
    ['the given flag wins', { organization: locked, organizations: [locked], canCreateProjects: true }, '77', true],
    ['without a flag the active organisation decides', { organization: locked, organizations: [locked] }, '77', false],
    ['without organisations projects are personal', { organization: null, organizations: [] }, null, true],
    ['an active organisation without an id counts as none', { organization: organization({ organizationId: ' ' }), organizations: [locked] }, null, false],
    ['a list that is not a list counts as empty', { organization: null, organizations: 'none' as never }, null, true],
    ['the display name names the organisation', { organization: organization({ displayName: ' lab.example.org ' }), organizations: [organization()] }, 'lab.example.org', true],
  ])('%s', (_case, answer, label, canCreate) => {
    const account = createGeeAccount()
    account.applyOrganizations(answer)
    expect([account.organizationLabel.value, account.canCreateProjects.value]).toEqual([label, canCreate])
  })
})

describe('account detection', () => {
  it.each([
    ['a signed-in account, trimmed', { responder: () => accountDetection({ account: ' ada@example.org ', username: ' Ada ' }) }, 'applied', {
      isLoggedIn: true, account: 'ada@example.org', username: 'Ada', organization: 'lab.example.org', organizations: 1, canCreateProjects: true, hasError: false,
    }],
    ['a signed-out answer keeps no address', { responder: () => accountDetection({ isLog: false, account: 'old@example.org', username: ' ', organization: null, organizations: [], canCreateProjects: false }) }, 'applied', {
      isLoggedIn: false, account: null, username: null, organization: null, organizations: 0, canCreateProjects: false, hasError: false,
    }],
    ['a failed detection clears the account', { responder: refusal('GCLOUD_AUTH_ERROR', 'gcloud') }, 'failed', {
      isLoggedIn: false, account: null, username: null, organization: null, organizations: 0, canCreateProjects: false, hasError: true,
    }],
  ])('%s', async (_case, { responder }, outcome, state) => {
    installFakeShell({ detect_gee_account_cmd: responder, report_frontend_error: () => null })
    const account = createGeeAccount()
    const detection = account.detect()
    expect(account.isDetecting.value).toBe(true)
    await expect(detection).resolves.toBe(outcome)
    expect([account.isDetecting.value, stateOf(account)]).toEqual([false, state])
  })

  it('applies only the newest of two detections', async () => {
    const answers: ((result: GeeAccountDetectResult) => void)[] = []
    installFakeShell({ detect_gee_account_cmd: () => new Promise((resolve) => answers.push(resolve)) })
    const account = createGeeAccount()
    const older = account.detect()
    const newer = account.detect()
    answers[1](accountDetection({ account: 'new@example.org' }))
    await expect(newer).resolves.toBe('applied')
    answers[0](accountDetection({ account: 'old@example.org' }))
    await expect(older).resolves.toBe('superseded')
    expect([account.account.value, account.isDetecting.value]).toEqual(['new@example.org', false])
  })

  it('follows organisation switches announced to every window', async () => {
    const shell = installFakeShell()
    const account = createGeeAccount()
    let changes = 0
    await account.followOrganizationChanges(() => (changes += 1))
    const other = organization({ organizationId: '99', displayName: 'other.example.org', canCreateProjects: false })
    shell.deliver('gee-active-organization-changed', { organization: other, organizations: [organization(), other], canCreateProjects: false })
    expect([account.organizationLabel.value, account.organizations.value.length, account.canCreateProjects.value, changes]).toEqual(['other.example.org', 2, false, 1])
  })
})
