import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, normalize, relative, sep } from 'node:path'
import { describe, expect, it } from 'vitest'

// The folders of src/, bottom up. A file imports from its own folder or from a floor below it;
// a folder on the same floor is as out of reach as one above, so no two folders can ever lean
// on each other.
const FLOORS: readonly (readonly string[])[] = [
  ['shell', 'i18n', 'widgets', 'styles', 'sounds'],
  ['bridge', 'links'],
  ['api'],
  ['alerts', 'conda', 'theme', 'welcome', 'startup'],
  ['gee', 'settings'],
  ['composables'],
  ['dashboard', 'views/widgets'],
  ['views/welcome'],
  ['views/dialogs'],
  ['views/conda', 'views/gee', 'views/settings', 'views/window'],
  ['views/dashboard'],
  ['.'],
]

// Documents the page shares with the core, read from outside src/.
const SHARED_OUTSIDE = ['config']

const SRC = normalize(join(__dirname, '../../src'))

function filesUnder(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name)
    if (statSync(path).isDirectory()) return filesUnder(path)
    return /\.(ts|vue)$/.test(name) ? [path] : []
  })
}

/** The folder of src/ a file or a folder belongs to: views/ counts one level deeper. */
function folderOf(path: string): string {
  const parts = relative(SRC, path).split(sep)
  const depth = parts[0] === 'views' ? 2 : 1
  const isFolder = statSync(path, { throwIfNoEntry: false })?.isDirectory() ?? false
  return parts.length > depth || (isFolder && parts.length === depth) ? parts.slice(0, depth).join('/') : '.'
}

const floorOf = new Map(FLOORS.flatMap((folders, floor) => folders.map((folder) => [folder, floor] as const)))

const IMPORT = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)['"](\.{1,2}\/[^'"]*)['"]/gm

interface Arrow {
  file: string
  target: string
  from: string
  to: string
}

function arrows(): Arrow[] {
  return filesUnder(SRC).flatMap((file) => [...readFileSync(file, 'utf8').matchAll(IMPORT)].map((match) => {
    const target = normalize(join(dirname(file), match[1]))
    return { file: relative(SRC, file), target: match[1], from: folderOf(file), to: target.startsWith(SRC + sep) ? folderOf(target) : relative(SRC, target) }
  }))
}

describe('the folders of the page', () => {
  const all = arrows()

  it('are each on a floor', () => {
    const folders = new Set(filesUnder(SRC).map(folderOf))
    expect([...folders].filter((folder) => !floorOf.has(folder))).toEqual([])
  })

  it('import only from below them', () => {
    const climbing = all
      .filter(({ from, to }) => from !== to)
      .filter(({ from, to }) => {
        if (to.startsWith('..')) return !SHARED_OUTSIDE.some((shared) => to.startsWith(join('..', '..', shared)))
        return (floorOf.get(to) ?? Infinity) >= (floorOf.get(from) ?? -Infinity)
      })
      .map(({ file, target, from, to }) => `${file} imports ${target}: ${to} is not below ${from}`)
    expect(climbing).toEqual([])
  })

  it('are read by the check', () => {
    // A pattern that stopped matching would pass every import; the page has well over a hundred.
    expect(all.filter(({ from, to }) => from !== to).length).toBeGreaterThan(100)
  })
})
