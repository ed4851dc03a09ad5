import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  entityTagFor,
  LAB_SYNC_ETAG_KEY,
  LAB_SYNC_URL_KEY,
  labSyncOutcomeHint,
  rememberLabSync,
  storedLabSyncUrl,
} from '../../../src/settings/lab-sync'

afterEach(() => {
  window.localStorage.clear()
  vi.restoreAllMocks()
})

const lab = 'https://lab.example.org/a.vqs'

describe('the entity tag of a sync', () => {
  it.each([
    ['nothing stored', null, null, lab, null],
    ['the same address with a stored tag', lab, '"v1"', lab, '"v1"'],
    ['the same address without a stored tag', lab, null, lab, null],
    ['another address', lab, '"v1"', 'https://lab.example.org/b.vqs', null],
    ['an address that differs only in case', lab, '"v1"', lab.toUpperCase(), null],
  ])('with %s', (_case, url, etag, address, expected) => {
    if (url !== null) window.localStorage.setItem(LAB_SYNC_URL_KEY, url)
    if (etag !== null) window.localStorage.setItem(LAB_SYNC_ETAG_KEY, etag)
    expect(entityTagFor(address)).toBe(expected)
  })

  it('is none when the storage cannot be read', () => {
    window.localStorage.setItem(LAB_SYNC_URL_KEY, lab)
    window.localStorage.setItem(LAB_SYNC_ETAG_KEY, '"v1"')
    vi.spyOn(window.localStorage, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    expect(entityTagFor(lab)).toBeNull()
    expect(storedLabSyncUrl()).toBe('')
  })
})

describe('remembering a successful sync', () => {
  it.each([
    ['a tag', '"v2"', '"v2"'],
    ['no tag: the stored one stays', null, '"v1"'],
    ['an empty tag: the stored one stays', '', '"v1"'],
  ])('with %s', (_case, etag, storedTag) => {
    rememberLabSync('https://old.example.org/x.vqs', '"v1"')
    rememberLabSync(lab, etag)
    expect(storedLabSyncUrl()).toBe(lab)
    expect(window.localStorage.getItem(LAB_SYNC_ETAG_KEY)).toBe(storedTag)
  })

  it('ignores a storage that refuses the write', () => {
    vi.spyOn(window.localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(() => rememberLabSync(lab, '"v1"')).not.toThrow()
  })
})

describe('the sync hint', () => {
  const texts = { notModified: 'Already up to date', done: 'Synced ({templates} templates, {environments} env tasks)' }
  it.each([
    ['not modified', { notModified: true, templatesImported: 4 }, 'Already up to date'],
    ['two templates and three environments', { notModified: false, templatesImported: 2, environmentsStarted: 3 }, 'Synced (2 templates, 3 env tasks)'],
    ['an answer without counts', { notModified: false }, 'Synced (0 templates, 0 env tasks)'],
    ['no answer', null, 'Synced (0 templates, 0 env tasks)'],
  ])('for %s', (_case, result, expected) => {
    expect(labSyncOutcomeHint(result, texts)).toBe(expected)
  })
})
