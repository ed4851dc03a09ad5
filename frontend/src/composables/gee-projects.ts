import { onBeforeUnmount, onMounted, ref } from 'vue'
import { api, type GeeProjectSummary } from '../api'
import { trimmedOrNull, visibleProjects } from '../gee/project-list-rules'
import { isInsideShell, type Unlisten } from '../shell/shell'
import { useGeeAccount } from './account'
import { perWindow, viewSlot } from './per-window'
import { selectionRef } from './selection-ref'

export interface GeeProjectListEvents {
  selectProject: (project: GeeProjectSummary | null) => void
  /** A detection starts over: what the page shows of the old account goes. */
  reset: () => void
  /** An applied detection found the account signed in, or not. */
  signedIn: (signedIn: boolean) => void
}

/**
 * The projects page's Google account and its Cloud projects: the detection (only the newest is
 * applied), the organisation switches of any window, the project list once the account is
 * chosen, and the selected project.
 */
export function useGeeProjectList(events: GeeProjectListEvents) {
  const insideShell = isInsideShell()
  // The window's account: the top bar shows what this page detects.
  const gee = useGeeAccount()
  const { isDetecting, hasError, account, canCreateProjects, isLoggedIn, accountSelected } = gee
  const projectsLoading = ref(false)
  const projectsFailed = ref(false)
  const projects = ref<GeeProjectSummary[]>([])
  const selectedProjectId = ref<string | null>(null)
  let unlistenOrganization: Unlisten | null = null
  let destroyed = false

  function markAccountSelected(selected: boolean): void {
    accountSelected.value = selected
  }

  function resetAccountView(): void {
    accountSelected.value = false
    projectsLoading.value = false
    projectsFailed.value = false
    projects.value = []
    selectedProjectId.value = null
    events.reset()
    events.selectProject(null)
  }

  async function detectAccount(options: { force?: boolean } = {}): Promise<void> {
    if (!insideShell || (isDetecting.value && !options.force)) return
    const detection = gee.detect()
    resetAccountView()
    const outcome = await detection
    if (outcome === 'applied') events.signedIn(isLoggedIn.value)
  }

  /** After a browser sign-in the account is detected afresh; the preview detects nothing, so the sign-in alone counts. */
  function afterSignIn(): void {
    if (insideShell) void detectAccount({ force: true })
    else isLoggedIn.value = true
  }

  async function loadProjects(): Promise<void> {
    if (!insideShell || !isLoggedIn.value || projectsLoading.value) return
    markAccountSelected(true)
    projectsLoading.value = true
    projectsFailed.value = false
    selectedProjectId.value = null
    events.selectProject(null)
    try {
      const answer = await api.gee.detectProjects()
      projects.value = visibleProjects(answer?.projects)
      const answered = trimmedOrNull(answer?.account)
      if (answered && !account.value) account.value = answered
    } catch (error) {
      console.error('[detectGeeProjects]', error)
      projects.value = []
      projectsFailed.value = true
    } finally {
      projectsLoading.value = false
    }
  }

  function selectProject(projectId: string | null): void {
    selectedProjectId.value = projectId
    events.selectProject(projects.value.find((project) => project.projectId === projectId) ?? null)
  }

  function removeProject(projectId: string): void {
    projects.value = projects.value.filter((project) => project.projectId !== projectId)
    if (selectedProjectId.value === projectId) {
      selectedProjectId.value = null
      events.selectProject(null)
    }
  }

  onMounted(async () => {
    void detectAccount()
    if (!insideShell) return
    const unlisten = await gee.followOrganizationChanges().catch((error) => {
      console.error('[geeOrganizationChanged]', error)
      return null
    })
    if (destroyed) unlisten?.()
    else unlistenOrganization = unlisten
  })

  onBeforeUnmount(() => {
    destroyed = true
    unlistenOrganization?.()
  })

  return {
    isDetecting, hasError, canCreateProjects, isLoggedIn, accountSelected, projectsLoading, projectsFailed, projects, selectedProjectId,
    detectAccount, afterSignIn, loadProjects, markAccountSelected, selectProject, removeProject,
  }
}

/** The projects page's account and list, as the top bar and the window's root ask it to detect or list again. */
export const useGeeProjects = perWindow(() => {
  const page = viewSlot<{ detect: (options: { force: boolean }) => Promise<void>; loadProjects: () => Promise<void> }>()
  return {
    attach: page.attach,
    detect: async (options: { force: boolean }) => page.current.value?.detect(options),
    loadProjects: async () => page.current.value?.loadProjects(),
  }
})

/** The project chosen on the projects page, as the detail pane shows it. */
export const useProjectSelection = perWindow(() => selectionRef<GeeProjectSummary>())
