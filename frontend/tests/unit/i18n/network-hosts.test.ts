import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { NETWORK_HOSTS } from '../../../src/i18n/catalogue/settings/network-hosts'

const repository = (path: string) => readFileSync(resolve(import.meta.dirname, '../../../..', path), 'utf8')

/** The hosts of the https addresses a source names, CMake variables resolved where they name one. */
function hostsIn(text: string): string[] {
  const variables = new Map([...text.matchAll(/set\((\w+) "https:\/\/([^/"]+)/g)].map((match) => [match[1], match[2]]))
  const named = [...text.matchAll(/https:\/\/([a-z0-9.-]+)/g)].map((match) => match[1])
  const throughVariables = [...text.matchAll(/"\$\{(\w+)\}/g)].flatMap((match) => variables.get(match[1]) ?? [])
  return [...new Set([...named, ...throughVariables])]
}

const listed = (host: string) => NETWORK_HOSTS.some((entry) => entry === host || (entry.startsWith('*.') && host.endsWith(entry.slice(1))))
// The core names this page only to open it in the user's browser.
const BROWSER_ONLY = new Set(['code.earthengine.google.com'])

describe('the hosts the Data & Privacy page lists', () => {
  it.each([
    ['the pinned toolchain archives', 'cmake/toolchain_pins.cmake'],
    ['the core\'s services', 'src/support/endpoints.hpp'],
  ])('include every host of %s', (_case, path) => {
    const hosts = hostsIn(repository(path))
    expect(hosts.length).toBeGreaterThan(0)
    expect(hosts.filter((host) => !listed(host) && !BROWSER_ONLY.has(host))).toEqual([])
  })

  it('name no host that nothing contacts', () => {
    const contacted = ['cmake/toolchain_pins.cmake', 'src/support/endpoints.hpp', 'src/shell/config/app_context.cpp']
      .flatMap((path) => hostsIn(repository(path)))
    // The sign-in page opens in the user's browser, and the package index hands out its files' addresses.
    const reached = new Set([...contacted, 'accounts.google.com', 'files.pythonhosted.org'])
    expect(NETWORK_HOSTS.filter((entry) => !entry.startsWith('*.') && !reached.has(entry))).toEqual([])
  })
})
