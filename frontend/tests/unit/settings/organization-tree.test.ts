import { describe, expect, it } from 'vitest'
import {
  accountFromSettings,
  activeOrganizationLabel,
  applyAccountData,
  normalizeOrganizations,
  normalizeTree,
  visibleOptions,
  type ResourceNode,
} from '../../../src/settings/organization-tree'

const node = (key: string, extra: Partial<ResourceNode> = {}): ResourceNode => ({
  key,
  type: key.startsWith('folders/') ? 'folder' : 'organization',
  id: key.split('/')[1],
  displayName: key.split('/')[1],
  directoryCustomerId: null,
  canCreateProjects: true,
  selectable: true,
  children: [],
  ...extra,
})

describe('organisation entries', () => {
  it('read camelCase keys first, snake_case second, and drop entries without an id', () => {
    expect(normalizeOrganizations([
      { organizationId: ' 101 ', displayName: ' lab.example ', canCreateProjects: true },
      { organization_id: '202', display_name: 'uni.example', can_create_projects: true },
      { organizationId: '303', displayName: '   ', canCreateProjects: 'yes' },
      { organizationId: '  ', displayName: 'nameless' },
      { displayName: 'no id' },
      'not a record',
    ])).toEqual([
      { organizationId: '101', displayName: 'lab.example', canCreateProjects: true },
      { organizationId: '202', displayName: 'uni.example', canCreateProjects: true },
      { organizationId: '303', displayName: null, canCreateProjects: false },
    ])
    expect(normalizeOrganizations(null)).toEqual([])
  })
})

describe('tree node normalisation', () => {
  it.each([
    ['a folder by its type', { id: '7', type: 'folder', displayName: 'Field work', canCreateProjects: true }, { key: 'folders/7', type: 'folder', id: '7', displayName: 'Field work', selectable: true }],
    ['a folder by its key', { key: ' folders/8 ' }, { key: 'folders/8', type: 'folder', id: '8', displayName: '8', selectable: false }],
    ['an organisation by default', { key: 'organizations/9', canCreateProjects: true }, { key: 'organizations/9', type: 'organization', id: '9', selectable: true }],
    ['an id without key', { id: ' 10 ', display_name: ' Ten ' }, { key: 'organizations/10', id: '10', displayName: 'Ten' }],
    ['a blank display name', { key: 'organizations/11', displayName: '  ' }, { displayName: '11' }],
    ['a selectable flag given', { key: 'organizations/12', canCreateProjects: true, selectable: false }, { canCreateProjects: true, selectable: false }],
    ['a locked node that can be chosen', { key: 'folders/13', canCreateProjects: false, selectable: true }, { canCreateProjects: false, selectable: true }],
    ['a customer id taken as given', { key: 'organizations/14', directoryCustomerId: 'C0ab' }, { directoryCustomerId: 'C0ab' }],
  ])('%s', (_case, input, expected) => {
    expect(normalizeTree([input])).toEqual([expect.objectContaining(expected)])
  })

  it.each([
    ['neither key nor id', { displayName: 'x' }],
    ['a bare prefix', { key: 'folders/' }],
    ['no record', 42],
  ])('drops a node with %s', (_case, input) => {
    expect(normalizeTree([input])).toEqual([])
  })

  it('normalises children the same way', () => {
    const [root] = normalizeTree([{ key: 'organizations/1', children: [{ id: '2', type: 'folder', children: [{ key: 'folders/3' }, {}] }] }])
    expect(root.children.map((child) => child.key)).toEqual(['folders/2'])
    expect(root.children[0].children.map((child) => child.key)).toEqual(['folders/3'])
  })
})

describe('the active node', () => {
  const tree = [
    node('organizations/1', { canCreateProjects: false, selectable: false, children: [node('folders/11', { canCreateProjects: false }), node('folders/12')] }),
    node('organizations/2', { canCreateProjects: false }),
  ]

  it.each([
    ['the given key when the tree has it', { activeParent: ' folders/11 ' }, 'folders/11'],
    ['the snake_case key', { active_parent: 'organizations/2' }, 'organizations/2'],
    ['the organisation when no key is given', { organization: { organizationId: ' 2 ' } }, 'organizations/2'],
    ['the organisation in snake_case', { organization: { organization_id: '2' } }, 'organizations/2'],
    ['breadth first: one that can be chosen and may create', { activeParent: 'folders/99' }, 'folders/12'],
    ['nothing given: the same fallback', {}, 'folders/12'],
  ])('is %s', (_case, record, expected) => {
    expect(applyAccountData({ resourceTree: tree, ...record }).activeKey).toBe(expected)
  })

  it('falls back to the first node that can be chosen when none may create, breadth first', () => {
    const locked = [node('organizations/1', { canCreateProjects: false, children: [node('folders/3', { canCreateProjects: false })] }), node('organizations/2', { canCreateProjects: false })]
    expect(applyAccountData({ resourceTree: locked }).activeKey).toBe('organizations/1')
    expect(applyAccountData({ resourceTree: [node('organizations/1', { selectable: false, canCreateProjects: false })] }).activeKey).toBe('')
  })

  it.each([
    ['the record’s flag', { resourceTree: tree, activeParent: 'folders/12', canCreateProjects: false }, false],
    ['the active node’s flag', { resourceTree: tree, activeParent: 'folders/11' }, false],
    ['the active node’s flag', { resourceTree: tree, activeParent: 'folders/12' }, true],
    ['true without organisations', { organizations: [] }, true],
  ])('may create projects by %s', (_case, record, expected) => {
    expect(applyAccountData(record).canCreateProjects).toBe(expected)
  })

  it('expands every root and every ancestor of the active node', () => {
    const deep = [node('organizations/1', { children: [node('folders/2', { children: [node('folders/3')] })] }), node('organizations/4')]
    expect([...applyAccountData({ resourceTree: deep, activeParent: 'folders/3' }).expandedKeys].sort()).toEqual(['folders/2', 'organizations/1', 'organizations/4'])
  })

  it('builds one root per organisation when no tree is given', () => {
    const data = applyAccountData({
      organizations: [{ organizationId: '5', displayName: 'five.example', canCreateProjects: false }, { organizationId: '6', canCreateProjects: true }],
    })
    expect(data.tree).toEqual([
      node('organizations/5', { displayName: 'five.example', canCreateProjects: false }),
      node('organizations/6'),
    ])
    expect(data.activeKey).toBe('organizations/6')
  })
})

describe('the account stored in the settings document', () => {
  const organizations = [
    { organizationId: '100', displayName: 'north.example', canCreateProjects: false },
    { organizationId: '200', displayName: 'south.example', canCreateProjects: true },
  ]

  it.each([
    ['snake_case keys', { active_account: 'ana@north.example', username: 'Ana', organization_id: '100', organizations }, 'organizations/100'],
    ['camelCase keys', { activeAccount: 'ana@north.example', username: 'Ana', organizationId: '100', organizations }, 'organizations/100'],
    ['a key that already has its prefix', { active_account: 'ana@north.example', username: 'Ana', organization_id: 'organizations/100', organizations }, 'organizations/100'],
    ['an id naming no listed organisation', { active_account: 'ana@north.example', username: 'Ana', organization_id: '999', organizations }, 'organizations/200'],
    ['no active organisation', { active_account: 'ana@north.example', username: 'Ana', organization_id: '', organizations }, 'organizations/200'],
  ])('with %s', (_case, gcloud, activeKey) => {
    const stored = accountFromSettings(gcloud)
    expect(stored.account).toBe('ana@north.example')
    expect(stored.accountName).toBe('Ana')
    expect(stored.data.tree.map((root) => root.key)).toEqual(['organizations/100', 'organizations/200'])
    expect(stored.data.activeKey).toBe(activeKey)
  })

  it('without an account or a section', () => {
    expect(accountFromSettings(undefined)).toMatchObject({ account: '', accountName: '', data: { tree: [], activeKey: '', canCreateProjects: true } })
  })
})

describe('the dropdown’s options', () => {
  const tree = [
    node('organizations/1', { displayName: 'Lab', children: [node('folders/2', { displayName: 'Field', canCreateProjects: false, children: [node('folders/3', { displayName: 'Deep' })] })] }),
    node('organizations/4', { displayName: 'Uni' }),
  ]
  const suffix = { canCreate: 'Can create', noCreate: 'No create' }
  const rows = (expanded: string[], texts = suffix) =>
    visibleOptions(tree, new Set(expanded), texts).map((o) => [o.label, o.depth, o.hasChildren, o.expanded])

  it.each([
    ['nothing expanded', [], [['Lab · Can create', 0, true, false], ['Uni · Can create', 0, false, false]]],
    ['the root expanded', ['organizations/1'], [
      ['Lab · Can create', 0, true, true], ['Field · No create', 1, true, false], ['Uni · Can create', 0, false, false],
    ]],
    ['a child expanded under a collapsed root', ['folders/2'], [['Lab · Can create', 0, true, false], ['Uni · Can create', 0, false, false]]],
    ['both expanded', ['organizations/1', 'folders/2'], [
      ['Lab · Can create', 0, true, true], ['Field · No create', 1, true, true], ['Deep · Can create', 2, false, false], ['Uni · Can create', 0, false, false],
    ]],
  ])('with %s', (_case, expanded, expected) => {
    expect(rows(expanded)).toEqual(expected)
  })

  it('appends nothing when the permission text is empty', () => {
    expect(rows([], { canCreate: '', noCreate: '' }).map(([label]) => label)).toEqual(['Lab', 'Uni'])
  })
})

describe('the active organisation label', () => {
  const texts = { notSignedIn: 'Not signed in', noOrganization: 'No organization', placeholder: 'Select organization' }
  const tree = [node('organizations/1', { displayName: 'Lab' })]
  it.each([
    ['signed out', false, tree, 'organizations/1', 'Not signed in'],
    ['without organisations', true, [], '', 'No organization'],
    ['with the active node', true, tree, 'organizations/1', 'Lab'],
    ['without an active node', true, tree, '', 'Select organization'],
  ] as const)('%s', (_case, signedIn, nodes, key, expected) => {
    expect(activeOrganizationLabel(signedIn, [...nodes], key, texts)).toBe(expected)
  })
})
