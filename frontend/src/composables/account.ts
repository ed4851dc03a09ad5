import { computed, ref } from 'vue'
import { api, type GeeOrganizationSummary, type SetActiveGeeOrganizationResult } from '../api'
import type { Unlisten } from '../shell/shell'
import { perWindow } from './per-window'

export type AccountDetection = 'applied' | 'failed' | 'superseded'

function nonBlank(value: unknown): string | null {
  const text = typeof value === 'string' ? value.trim() : ''
  return text === '' ? null : text
}

/** The program's private Google account as this window knows it, from the detection and organisation switches. */
export function createGeeAccount() {
  const isDetecting = ref(false)
  const hasError = ref(false)
  const isLoggedIn = ref(false)
  const account = ref<string | null>(null)
  const username = ref<string | null>(null)
  const organization = ref<GeeOrganizationSummary | null>(null)
  const organizations = ref<GeeOrganizationSummary[]>([])
  const canCreateProjects = ref(false)
  /** The user has opened the account's project list. */
  const accountSelected = ref(false)
  /** The active organisation as the top bar names it. */
  const organizationLabel = computed(() => nonBlank(organization.value?.displayName) ?? nonBlank(organization.value?.organizationId))
  // Only the newest detection's answer is applied.
  let sequence = 0

  /** The organisation part of a detection or of a switch ("gee-active-organization-changed"). */
  function applyOrganizations(answer: Partial<SetActiveGeeOrganizationResult> | null | undefined): void {
    const active = answer?.organization
    organization.value = active && nonBlank(active.organizationId) !== null ? active : null
    organizations.value = Array.isArray(answer?.organizations) ? answer.organizations : []
    const flag = answer?.canCreateProjects
    if (typeof flag === 'boolean') canCreateProjects.value = flag
    else canCreateProjects.value = organizations.value.length === 0 || organization.value?.canCreateProjects === true
  }

  async function detect(): Promise<AccountDetection> {
    const mine = ++sequence
    isDetecting.value = true
    hasError.value = false
    applyOrganizations({ organization: null, organizations: [], canCreateProjects: false })
    try {
      const result = await api.gee.detectAccount()
      if (mine !== sequence) return 'superseded'
      isLoggedIn.value = Boolean(result.isLog)
      account.value = result.isLog ? nonBlank(result.account) : null
      username.value = nonBlank(result.username)
      applyOrganizations(result)
      return 'applied'
    } catch (error) {
      if (mine !== sequence) return 'superseded'
      console.error('[detectGeeAccount]', error)
      hasError.value = true
      isLoggedIn.value = false
      account.value = null
      username.value = null
      applyOrganizations({ organization: null, organizations: [], canCreateProjects: false })
      return 'failed'
    } finally {
      if (mine === sequence) isDetecting.value = false
    }
  }

  /** Follows organisation switches made in any window; `onChanged` runs after each is applied. */
  function followOrganizationChanges(onChanged: () => void = () => {}): Promise<Unlisten> {
    return api.events.on('gee-active-organization-changed', (payload) => {
      applyOrganizations(payload)
      onChanged()
    })
  }

  return {
    isDetecting, hasError, isLoggedIn, account, username, organization, organizations, canCreateProjects, accountSelected,
    organizationLabel, applyOrganizations, detect, followOrganizationChanges,
  }
}

export type GeeAccount = ReturnType<typeof createGeeAccount>

export const useGeeAccount = perWindow(createGeeAccount)
