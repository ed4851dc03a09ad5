// The Google Cloud page's state and handlers: the signed-in account, the active organisation
// under which new projects are created, sign-out, and sign-in again through the system browser.
import { computed, ref, watch } from 'vue'
import { api, type WelcomeGcloudAuthFinishedEvent } from '../api'
import { useSignInAttempt } from '../welcome/sign-in-attempt'
import {
  accountFromSettings,
  activeOrganizationLabel as labelOfActive,
  applyAccountData,
  findNode,
  visibleOptions,
  type AccountData,
  type OrganizationEntry,
  type ResourceNode,
} from './organization-tree'
import type { SettingsCore } from './settings-context'

export type AccountState = 'idle' | 'signingIn' | 'waitingAuth' | 'signingOut'

export function useGoogleCloudSettings(core: SettingsCore) {
  const { t } = core
  const account = ref('')
  const accountName = ref('')
  const organizations = ref<OrganizationEntry[]>([])
  const tree = ref<ResourceNode[]>([])
  const activeParentKey = ref('')
  const expandedKeys = ref(new Set<string>())
  const canCreateProjects = ref(true)
  const organizationBusy = ref(false)
  const accountState = ref<AccountState>('idle')
  const refreshing = ref(false)
  const accountMessage = ref('')
  // Why the last sign-in did not finish, told by its kind; its address; a cancel's note.
  const attempt = useSignInAttempt('settings')
  const { failure: signInFailure, authUrl, addressNotOpened, cancelled: signInCancelled, openAddress } = attempt

  const isSignedIn = computed(() => account.value !== '')
  // "Sign In Again" only to someone this window saw signed in; a first sign-in is just "Sign In".
  const hadAccount = ref(false)
  watch(isSignedIn, (signedIn) => {
    if (signedIn) hadAccount.value = true
  }, { immediate: true })
  const signInLabel = computed(() => (hadAccount.value ? t('relogin') || t('signIn') : t('signIn')))
  const busy = computed(() => accountState.value !== 'idle' || refreshing.value)
  const canSignOut = computed(() => isSignedIn.value && !busy.value)
  const canRelogin = computed(() => !isSignedIn.value && !busy.value)
  const showRefreshAccount = computed(() =>
    accountState.value === 'signingIn' || accountState.value === 'waitingAuth' || refreshing.value)
  const canRefreshAccount = computed(() => accountState.value === 'waitingAuth' && !refreshing.value)
  const canChangeOrganization = computed(() =>
    isSignedIn.value && tree.value.length > 0 && !organizationBusy.value && !busy.value)
  const notSignedIn = computed(() => t('notSignedIn'))
  const accountNameDisplay = computed(() => (isSignedIn.value ? accountName.value || notSignedIn.value : notSignedIn.value))
  const accountEmailDisplay = computed(() => (isSignedIn.value ? account.value : notSignedIn.value))
  const organizationOptions = computed(() => visibleOptions(tree.value, expandedKeys.value, {
    canCreate: t('organizationCanCreate'),
    noCreate: t('organizationNoCreate'),
  }))
  const activeOrganizationLabel = computed(() => labelOfActive(isSignedIn.value, tree.value, activeParentKey.value, {
    notSignedIn: notSignedIn.value,
    noOrganization: t('noOrganization') || core.text('gee.noOrganization') || '—',
    placeholder: t('organizationPlaceholder') || '—',
  }))

  function useAccountData(data: AccountData): void {
    organizations.value = data.organizations
    tree.value = data.tree
    activeParentKey.value = data.activeKey
    expandedKeys.value = data.expandedKeys
    canCreateProjects.value = data.canCreateProjects
  }

  function clearAccount(): void {
    account.value = ''
    accountName.value = ''
    useAccountData(applyAccountData({ organizations: [] }))
  }

  /** The account as the settings document holds it when the window opens. */
  function loadStoredAccount(gcloud: unknown): void {
    const stored = accountFromSettings(gcloud)
    account.value = stored.account
    accountName.value = stored.accountName
    useAccountData(stored.data)
  }

  /** The preview's sample account, with its own resource tree. */
  function loadSampleAccount(sample: { account: string; username: string } & Record<string, unknown>): void {
    account.value = sample.account
    accountName.value = sample.username
    useAccountData(applyAccountData(sample))
  }

  function toggleResourceTreeExpand(key: string): void {
    const next = new Set(expandedKeys.value)
    if (!next.delete(key)) next.add(key)
    expandedKeys.value = next
  }

  async function onResourceParentSelect(rawKey: string): Promise<void> {
    const key = rawKey.trim()
    const node = key === '' ? null : findNode(tree.value, key)
    core.openMenu.value = null
    if (!node || key === activeParentKey.value || !canChangeOrganization.value || !node.selectable) return
    activeParentKey.value = key
    // A folder is only chosen on screen; the core stores organisations.
    if (node.type !== 'organization' || !core.insideShell) return
    // What an earlier switch said goes with this one.
    accountMessage.value = ''
    organizationBusy.value = true
    try {
      const answer = await api.gee.setActiveOrganization(node.id)
      useAccountData(applyAccountData({
        organizations: Array.isArray(answer?.organizations) ? answer.organizations : organizations.value,
        resourceTree: tree.value,
        activeParent: `organizations/${node.id}`,
        canCreateProjects: answer?.canCreateProjects,
        organization: answer?.organization,
      }))
    } catch (error) {
      console.error('[settings] set active organization failed:', error)
      accountMessage.value = t('organizationSwitchFailed')
    } finally {
      organizationBusy.value = false
    }
  }

  async function onSignOut(): Promise<void> {
    if (!canSignOut.value || !core.insideShell) return
    accountState.value = 'signingOut'
    accountMessage.value = ''
    try {
      const answer = await api.gee.logout()
      clearAccount()
      if (answer?.message) console.info('[settings] logout:', answer.message)
    } catch (error) {
      console.error('[settings] sign out failed:', error)
      accountMessage.value = t('signOutFailed')
    } finally {
      accountState.value = 'idle'
    }
  }

  async function onSignIn(): Promise<void> {
    if (!canRelogin.value || !core.insideShell) return
    accountState.value = 'signingIn'
    accountMessage.value = ''
    attempt.begin()
    try {
      const answer = await api.gee.relogin()
      clearAccount()
      const address = typeof answer?.authUrl === 'string' ? answer.authUrl.trim() : ''
      accountState.value = 'waitingAuth'
      await openAddress(address === '' ? null : address)
    } catch (error) {
      console.error('[settings] sign in failed:', error)
      accountState.value = 'idle'
      attempt.failed(error)
    }
  }

  /** Ends the waiting sign-in's gcloud; "Sign In" starts afresh. */
  async function onCancelSignIn(): Promise<void> {
    if (accountState.value === 'waitingAuth' && (await attempt.cancel())) accountState.value = 'idle'
  }

  /** Asks the core for the account; true when it found one. */
  async function detect(keepWaiting: boolean): Promise<boolean> {
    try {
      const answer = await api.gee.detectAccount()
      if (answer?.isLog === true) {
        account.value = answer.account ?? ''
        accountName.value = answer.username ?? ''
        useAccountData(applyAccountData(answer))
        accountMessage.value = ''
        signInFailure.value = null
        accountState.value = 'idle'
        return true
      }
      clearAccount()
      accountMessage.value = t('refreshAccountNotSignedIn') || notSignedIn.value
      accountState.value = keepWaiting ? 'waitingAuth' : 'idle'
      return false
    } catch (error) {
      console.error('[settings] detect gee account failed:', error)
      useAccountData(applyAccountData({ organizations: [] }))
      if (keepWaiting) {
        accountState.value = 'waitingAuth'
        accountMessage.value = t('refreshAccountFailed')
      } else {
        accountState.value = 'idle'
        // What the sign-in's end told stays the failure shown.
        if (!signInFailure.value) attempt.failed(error)
      }
      return false
    }
  }

  async function onRefreshAccount(): Promise<void> {
    if (!canRefreshAccount.value || !core.insideShell) return
    refreshing.value = true
    accountMessage.value = ''
    try {
      await detect(true)
    } finally {
      refreshing.value = false
    }
  }

  /** The end of the browser sign-in ("welcome-gcloud-auth-finished"). */
  async function onAuthFinished(payload: Partial<WelcomeGcloudAuthFinishedEvent> | null | undefined): Promise<void> {
    if (accountState.value !== 'waitingAuth' && accountState.value !== 'signingIn') return
    const outcome = attempt.finished(payload)
    if (outcome === 'cancelled') {
      accountState.value = 'idle'
      return
    }
    const found = await detect(false)
    if (outcome === 'failed' && !found) accountMessage.value = ''
  }

  return {
    account, accountName, organizations, tree, activeParentKey, expandedKeys, canCreateProjects,
    organizationBusy, accountState, refreshing, accountMessage, signInFailure, authUrl, addressNotOpened, signInCancelled,
    isSignedIn, busy, canSignOut, canRelogin, showRefreshAccount, canRefreshAccount, canChangeOrganization,
    accountNameDisplay, accountEmailDisplay, organizationOptions, activeOrganizationLabel, signInLabel,
    loadStoredAccount, loadSampleAccount, toggleResourceTreeExpand, onResourceParentSelect,
    onSignOut, onSignIn, onRefreshAccount, onAuthFinished, openAddress, onCancelSignIn,
  }
}

export type GoogleCloudSettings = ReturnType<typeof useGoogleCloudSettings>
