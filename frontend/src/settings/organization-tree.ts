// The Google account's organisations as the settings window shows them: a tree of
// organisations and folders, the active node under which new projects are created, and the
// options of the tree dropdown. Records come from the core's detection, from the settings
// document or from the preview's sample; camelCase keys are read first, snake_case second.

export interface OrganizationEntry {
  organizationId: string
  displayName: string | null
  canCreateProjects: boolean
}

export type ResourceNodeType = 'organization' | 'folder'

export interface ResourceNode {
  key: string
  type: ResourceNodeType
  id: string
  displayName: string
  directoryCustomerId: string | null
  canCreateProjects: boolean
  selectable: boolean
  children: ResourceNode[]
}

/** The account data the page applies, from any source. */
export interface AccountData {
  organizations: OrganizationEntry[]
  tree: ResourceNode[]
  activeKey: string
  canCreateProjects: boolean
  expandedKeys: Set<string>
}

export interface TreeOption {
  key: string
  type: ResourceNodeType
  id: string
  displayName: string
  canCreateProjects: boolean
  selectable: boolean
  depth: number
  hasChildren: boolean
  expanded: boolean
  label: string
}

const ORGANIZATION_PREFIX = 'organizations/'
const FOLDER_PREFIX = 'folders/'

type Fields = Record<string, unknown>

const asFields = (value: unknown): Fields => (value !== null && typeof value === 'object' ? (value as Fields) : {})
const field = (record: Fields, camel: string, snake: string): unknown => record[camel] ?? record[snake]
const trimmedText = (value: unknown): string => (typeof value === 'string' ? value.trim() : '')
const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : [])

export function normalizeOrganizations(list: unknown): OrganizationEntry[] {
  return asList(list).flatMap((item) => {
    const entry = asFields(item)
    const organizationId = trimmedText(field(entry, 'organizationId', 'organization_id'))
    if (organizationId === '') return []
    const displayName = trimmedText(field(entry, 'displayName', 'display_name'))
    return [{
      organizationId,
      displayName: displayName === '' ? null : displayName,
      canCreateProjects: field(entry, 'canCreateProjects', 'can_create_projects') === true,
    }]
  })
}

function normalizeNode(item: unknown): ResourceNode | null {
  const node = asFields(item)
  let key = trimmedText(node.key)
  let id = trimmedText(node.id)
  if (key === '' && id === '') return null
  const type: ResourceNodeType = node.type === 'folder' || key.startsWith(FOLDER_PREFIX) ? 'folder' : 'organization'
  if (id === '') id = key.replace(/^(organizations|folders)\//, '')
  if (id === '') return null
  if (key === '') key = (type === 'folder' ? FOLDER_PREFIX : ORGANIZATION_PREFIX) + id
  const canCreateProjects = field(node, 'canCreateProjects', 'can_create_projects') === true
  const selectable = typeof node.selectable === 'boolean' ? node.selectable : canCreateProjects
  const customer = field(node, 'directoryCustomerId', 'directory_customer_id')
  return {
    key,
    type,
    id,
    displayName: trimmedText(field(node, 'displayName', 'display_name')) || id,
    directoryCustomerId: typeof customer === 'string' ? customer : null,
    canCreateProjects,
    selectable,
    children: normalizeTree(node.children),
  }
}

export function normalizeTree(list: unknown): ResourceNode[] {
  return asList(list).flatMap((item) => normalizeNode(item) ?? [])
}

/** Every organisation as a root of its own, when no resource tree is given. */
function organizationRoots(organizations: OrganizationEntry[]): ResourceNode[] {
  return organizations.map((entry) => ({
    key: ORGANIZATION_PREFIX + entry.organizationId,
    type: 'organization',
    id: entry.organizationId,
    displayName: entry.displayName ?? entry.organizationId,
    directoryCustomerId: null,
    canCreateProjects: entry.canCreateProjects,
    selectable: true,
    children: [],
  }))
}

/** The first node with this key, depth first in pre-order. */
export function findNode(tree: ResourceNode[], key: string): ResourceNode | null {
  for (const node of tree) {
    if (node.key === key) return node
    const found = findNode(node.children, key)
    if (found) return found
  }
  return null
}

function breadthFirst(tree: ResourceNode[]): ResourceNode[] {
  const order: ResourceNode[] = []
  const queue = [...tree]
  while (queue.length > 0) {
    const node = queue.shift()!
    order.push(node)
    queue.push(...node.children)
  }
  return order
}

/** The candidate when the tree has it, else the first node that can be chosen and may create projects, else the first that can be chosen. */
export function chooseActiveKey(tree: ResourceNode[], candidate: string): string {
  if (candidate !== '' && findNode(tree, candidate)) return candidate
  const order = breadthFirst(tree)
  const fallback = order.find((node) => node.selectable && node.canCreateProjects) ?? order.find((node) => node.selectable)
  return fallback?.key ?? ''
}

function ancestorKeys(tree: ResourceNode[], key: string, path: string[] = []): string[] | null {
  for (const node of tree) {
    if (node.key === key) return path
    const found = ancestorKeys(node.children, key, [...path, node.key])
    if (found) return found
  }
  return null
}

/** The roots, and every ancestor of the active node, are expanded. */
function initialExpandedKeys(tree: ResourceNode[], activeKey: string): Set<string> {
  return new Set([...tree.map((node) => node.key), ...(ancestorKeys(tree, activeKey) ?? [])])
}

export function applyAccountData(record: unknown): AccountData {
  const data = asFields(record)
  const organizations = normalizeOrganizations(data.organizations)
  const given = normalizeTree(field(data, 'resourceTree', 'resource_tree'))
  const tree = given.length > 0 ? given : organizationRoots(organizations)

  let candidate = trimmedText(field(data, 'activeParent', 'active_parent'))
  if (candidate === '' && data.organization != null) {
    const active = trimmedText(field(asFields(data.organization), 'organizationId', 'organization_id'))
    if (active !== '') candidate = ORGANIZATION_PREFIX + active
  }
  const activeKey = chooseActiveKey(tree, candidate)
  const activeNode = findNode(tree, activeKey)

  const canCreateProjects = typeof data.canCreateProjects === 'boolean'
    ? data.canCreateProjects
    : activeNode?.canCreateProjects ?? tree.length === 0
  return { organizations, tree, activeKey, canCreateProjects, expandedKeys: initialExpandedKeys(tree, activeKey) }
}

/** The account as the settings document's `gcloud` section stores it. */
export function accountFromSettings(gcloud: unknown): { account: string; accountName: string; data: AccountData } {
  const section = asFields(gcloud)
  const text = (value: unknown) => (typeof value === 'string' ? value : '')
  const stored = trimmedText(field(section, 'organization_id', 'organizationId'))
  const activeParent = stored === '' || stored.startsWith(ORGANIZATION_PREFIX) || stored.startsWith(FOLDER_PREFIX)
    ? stored
    : ORGANIZATION_PREFIX + stored
  return {
    account: text(field(section, 'active_account', 'activeAccount')),
    accountName: text(section.username),
    data: applyAccountData({ organizations: section.organizations, activeParent }),
  }
}

/** The dropdown's options: pre-order, a node's children only while it is expanded. */
export function visibleOptions(
  tree: ResourceNode[],
  expanded: ReadonlySet<string>,
  suffix: { canCreate: string; noCreate: string },
  depth = 0,
): TreeOption[] {
  return tree.flatMap((node) => {
    const isExpanded = expanded.has(node.key)
    const mark = node.canCreateProjects ? suffix.canCreate : suffix.noCreate
    const option: TreeOption = {
      key: node.key,
      type: node.type,
      id: node.id,
      displayName: node.displayName,
      canCreateProjects: node.canCreateProjects,
      selectable: node.selectable,
      depth,
      hasChildren: node.children.length > 0,
      expanded: isExpanded,
      label: mark ? `${node.displayName} · ${mark}` : node.displayName,
    }
    return isExpanded ? [option, ...visibleOptions(node.children, expanded, suffix, depth + 1)] : [option]
  })
}

export interface ActiveLabelTexts {
  notSignedIn: string
  noOrganization: string
  placeholder: string
}

export function activeOrganizationLabel(signedIn: boolean, tree: ResourceNode[], activeKey: string, texts: ActiveLabelTexts): string {
  if (!signedIn) return texts.notSignedIn
  if (tree.length === 0) return texts.noOrganization
  return findNode(tree, activeKey)?.displayName ?? texts.placeholder
}
