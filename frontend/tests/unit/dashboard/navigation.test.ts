// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { catalogueFor } from '../../../src/i18n/text-tables'
import { clampWidth, fittedWidths, hasDetailPane, navigationTree, navLabel, normalizeNav, SIDEBAR_WIDTH } from '../../../src/dashboard/navigation'
import { pickDefaultVolume, volumeAfterScan } from '../../../src/dashboard/volumes'
import type { DiskInfo } from '../../../src/api'

describe('navigation', () => {
  it('builds the tree without the settings entry, children under their groups', () => {
    const tree = navigationTree(catalogueFor('en-US').nav)
    expect(tree.map((entry) => [entry.id, entry.children?.map((child) => child.id) ?? []])).toEqual([
      ['conda', ['env-list', 'model-list']],
      ['gee', ['project-list']],
      ['feedback', []],
    ])
  })

  it.each([
    ['a table whose nav is not a list', { id: 'conda' }],
    ['a leaf that leads to no page', [{ id: 'about', label: 'About' }]],
  ])('gives an empty tree for %s', (_case, nav) => {
    expect(navigationTree(nav)).toEqual([])
  })

  it.each([
    ['env-list', 'Environments'],
    ['project-list', 'Projects'],
    ['feedback', 'Feedback'],
    ['nothing', ''],
  ])('titles %s', (id, title) => {
    expect(navLabel(catalogueFor('en-US').nav, id)).toBe(title)
  })

  it('rewrites the old tasks id and knows the pages with a detail pane', () => {
    expect(normalizeNav('task-list')).toBe('project-list')
    expect(['env-list', 'model-list', 'project-list', 'feedback'].map(hasDetailPane)).toEqual([true, true, true, false])
  })

  it.each([[150, 200], [250, 250], [900, 300]])('clamps a column width of %s to %s', (width, clamped) => {
    expect(clampWidth(width, SIDEBAR_WIDTH)).toBe(clamped)
  })

  it.each([
    ['a wide window keeps both', 1400, 270, 450, { sidebar: 270, rightPane: 450 }],
    ['a window a little short narrows the sidebar only', 1200, 270, 450, { sidebar: 230, rightPane: 450 }],
    ['1024 narrows the sidebar to its minimum, then the right panel', 1024, 270, 450, { sidebar: 200, rightPane: 304 }],
    ['the right panel stops at its floor', 800, 270, 450, { sidebar: 200, rightPane: 300 }],
    ['a hidden right panel stays hidden', 600, 270, 0, { sidebar: 200, rightPane: 0 }],
  ])('fits the panels: %s', (_case, windowWidth, sidebar, rightPane, fitted) => {
    expect(fittedWidths(windowWidth, sidebar, rightPane)).toEqual(fitted)
  })
})

const disk = (name: string, kind: DiskInfo['kind']): DiskInfo => ({ name, kind, deviceId: name })

describe('the default volume', () => {
  it.each([
    ['the first internal disk', [disk('USB', 'external'), disk('HD', 'internal'), disk('SSD', 'internal')], 'HD'],
    ['the first disk when all are external', [disk('USB', 'external'), disk('Card', 'external')], 'USB'],
    ['none without disks', [], null],
  ])('is %s', (_case, disks, expected) => {
    expect(pickDefaultVolume(disks)).toBe(expected)
  })

  it.each([
    ['keeps a volume the scan still lists', 'SSD', 'SSD'],
    ['replaces a volume the scan no longer lists', 'Gone', 'HD'],
    ['picks one when none is selected', null, 'HD'],
  ])('after a scan %s', (_case, selected, expected) => {
    expect(volumeAfterScan([disk('HD', 'internal'), disk('SSD', 'internal')], selected)).toBe(expected)
  })
})
