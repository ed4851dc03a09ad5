// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { textAt, WELCOME_TABLE } from '../../../src/i18n/text-tables'
import { INITIAL_SIGN_IN, signInStep, signInView, type SignInEvent, type SignInState, type SignInStatus } from '../../../src/welcome/sign-in'

const at = (status: SignInStatus, skipped = false): SignInState => ({ status, skipped })
const text = (path: string) => textAt(WELCOME_TABLE['en-US'], path) ?? `<${path}>`

describe('the sign-in step’s transitions', () => {
  it.each<[string, SignInState, SignInEvent, SignInState]>([
    ['idle, primary', at('idle'), 'press', at('starting')],
    ['failed, try again', at('failed'), 'press', at('starting')],
    ['starting, primary ignored', at('starting'), 'press', at('starting')],
    ['waiting, primary ignored', at('waiting'), 'press', at('waiting')],
    ['starting, address opened', at('starting'), 'opened', at('waiting')],
    ['already settled when the address opened', at('success'), 'opened', at('success')],
    ['starting, the core refuses', at('starting'), 'startFailed', at('failed')],
    ['waiting, a check signs in', at('waiting'), 'signedIn', at('success')],
    ['skipped, then the sign-in finishes', at('success', true), 'signedIn', at('success')],
    ['any, the finished event fails', at('waiting'), 'authFailed', at('failed')],
    ['skipped, then the sign-in fails', at('success', true), 'authFailed', at('failed')],
    ['waiting, refresh fails', at('waiting'), 'checkFailed', at('failed')],
    ['failed, refresh fails', at('failed'), 'checkFailed', at('failed')],
    ['idle, skip', at('idle'), 'skip', at('success', true)],
    ['waiting, skip', at('waiting'), 'skip', at('success', true)],
    ['success, skip ignored', at('success'), 'skip', at('success')],
    ['skipped, becoming active again', at('success', true), 'reentered', INITIAL_SIGN_IN],
    ['signed in, becoming active again', at('success'), 'reentered', at('success')],
    ['signed in, no longer confirmed', at('success'), 'notConfirmed', INITIAL_SIGN_IN],
    ['failed, not confirmed changes nothing', at('failed'), 'notConfirmed', at('failed')],
    ['waiting, cancelled', at('waiting'), 'cancelled', INITIAL_SIGN_IN],
    ['starting, cancelled', at('starting'), 'cancelled', INITIAL_SIGN_IN],
    ['failed, a late cancel changes nothing', at('failed'), 'cancelled', at('failed')],
    ['signed in, a late cancel changes nothing', at('success'), 'cancelled', at('success')],
  ])('%s', (_case, from, event, to) => {
    expect(signInStep(from, event)).toEqual(to)
  })
})

describe('what the sign-in step shows', () => {
  it.each<[SignInState, Partial<ReturnType<typeof signInView>>]>([
    [at('idle'), { title: 'Connect Google Earth Engine cloud compute', primaryLabel: 'Connect Google', busy: false, showActions: true, showRefresh: false }],
    [at('starting'), { title: 'Running end-to-end verification with Google…', primaryLabel: 'Waiting for authorization…', busy: true, showRefresh: false }],
    [at('waiting'), { title: 'Running end-to-end verification with Google…', primaryLabel: 'Waiting for authorization…', busy: true, showRefresh: true }],
    [at('failed'), { title: 'Could not finish end-to-end verification with Google', description: '', primaryLabel: 'Try again', busy: false, showRefresh: true }],
    [at('success'), { title: 'Local compute channel established', showActions: false }],
    [at('success', true), { title: 'Google sign-in skipped', description: 'You can sign in later in Settings, under Google Cloud.', showActions: false }],
  ])('%j', (state, shown) => {
    expect(signInView(state, text)).toMatchObject(shown)
  })

  it('claims neither encryption nor syncing when signed in, in any language', () => {
    for (const table of Object.values(WELCOME_TABLE)) {
      expect(`${table.login[2].title} ${table.login[2].description}`).not.toMatch(/encrypt|sync|加密|同步|cifr|sincron|chiffr|synchron/i)
    }
  })
})
