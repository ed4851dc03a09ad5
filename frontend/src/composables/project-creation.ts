import { onBeforeUnmount, ref, watch } from 'vue'
import { api, type GeeProjectCreateFinishedPayload } from '../api'
import { creationOutcome, fieldOf, shouldReopenRegistration, trimmedOrNull } from '../gee/project-list-rules'
import { isInsideShell, openUrl, type Unlisten } from '../shell/shell'
import { taskIdOf, useTaskFollower, type ProjectCreatingJob } from './tasks'

export interface ProjectCreationOptions {
  creatingJob: () => ProjectCreatingJob | null
  text: (key: string) => string
  loadProjects: () => Promise<unknown>
  selectProject: (projectId: string | null) => void
  /** A creation shows its project in the list, so the account counts as chosen. */
  markAccountSelected: () => void
  clearCreating: () => void
}

/**
 * A project creation followed from its start to its end: the task, then, where Earth Engine asks
 * for it, the registration the user completes in the browser, seen by the core's event or checked
 * again on request.
 */
export function useProjectCreation(options: ProjectCreationOptions) {
  const insideShell = isInsideShell()
  const createFollower = useTaskFollower('gee-project-create-finished')
  const createError = ref('')
  const awaitingRegistration = ref(false)
  const checkingRegistration = ref(false)
  const registrationAddress = ref('')
  let unlistenRegistration: Unlisten | null = null
  let destroyed = false

  const awaitsRegistration = (projectId: string) => awaitingRegistration.value && projectId === options.creatingJob()?.projectId

  function stopRegistrationWatch(): void {
    unlistenRegistration?.()
    unlistenRegistration = null
  }

  function clearRegistrationState(): void {
    awaitingRegistration.value = false
    checkingRegistration.value = false
    registrationAddress.value = ''
    stopRegistrationWatch()
  }

  function endCreationFollowUp(): void {
    clearRegistrationState()
    createFollower.stop()
    options.clearCreating()
  }

  async function completeCreation(projectId: string | null): Promise<void> {
    endCreationFollowUp()
    await options.loadProjects()
    if (projectId) options.selectProject(projectId)
  }

  async function watchRegistration(job: ProjectCreatingJob): Promise<void> {
    stopRegistrationWatch()
    const unlisten = await api.events.on('gee-project-registration-updated', (payload) => {
      if (taskIdOf(payload) !== job.taskId || fieldOf(payload, 'isRegistered', 'is_registered') !== true) return
      void completeCreation(trimmedOrNull(fieldOf(payload, 'projectId', 'project_id')) ?? job.projectId)
    })
    if (destroyed || options.creatingJob()?.taskId !== job.taskId) unlisten()
    else unlistenRegistration = unlisten
  }

  function onCreateFinished(job: ProjectCreatingJob, payload: GeeProjectCreateFinishedPayload): void {
    if (payload.status !== 'finished') {
      console.error('[createGeeProject]', payload.message)
      awaitingRegistration.value = false
      createError.value = options.text('gee.createFailed')
      endCreationFollowUp()
      return
    }
    const outcome = creationOutcome(payload.result)
    const projectId = outcome.projectId ?? job.projectId
    if (!outcome.awaitingRegistration) {
      void completeCreation(projectId)
      return
    }
    awaitingRegistration.value = true
    registrationAddress.value = outcome.registrationUrl
    void watchRegistration(job)
    void options.loadProjects().then(() => options.selectProject(projectId))
  }

  async function followCreation(job: ProjectCreatingJob | null): Promise<void> {
    if (!job) {
      clearRegistrationState()
      createFollower.stop()
      return
    }
    options.markAccountSelected()
    if (!insideShell) return
    clearRegistrationState()
    createError.value = ''
    try {
      await createFollower.follow(job.taskId, (payload) => onCreateFinished(job, payload))
    } catch (error) {
      console.error('[followGeeProjectCreate]', error)
    }
  }

  async function checkRegistration(projectId: string): Promise<void> {
    if (!awaitingRegistration.value || checkingRegistration.value) return
    if (!insideShell) {
      void completeCreation(projectId)
      return
    }
    checkingRegistration.value = true
    createError.value = ''
    try {
      const answer = await api.gee.checkProjectRegistration(projectId)
      if (fieldOf(answer, 'isRegistered', 'is_registered') === true) {
        await completeCreation(projectId)
        return
      }
      if (shouldReopenRegistration(fieldOf(answer, 'registrationState', 'registration_state'))) {
        const address = trimmedOrNull(fieldOf(answer, 'registrationUrl', 'registration_url')) ?? registrationAddress.value
        if (address) await openUrl(address).catch((error) => console.error('[openRegistration]', error))
      }
    } catch (error) {
      console.error('[checkGeeRegistration]', error)
      createError.value = options.text('gee.registrationCheckFailed')
    } finally {
      checkingRegistration.value = false
    }
  }

  watch(() => options.creatingJob()?.taskId, (taskId, previous) => {
    if (taskId !== previous) void followCreation(options.creatingJob())
  }, { immediate: true })

  onBeforeUnmount(() => {
    destroyed = true
    stopRegistrationWatch()
  })

  return { createFollower, createError, awaitingRegistration, checkingRegistration, awaitsRegistration, endCreationFollowUp, checkRegistration }
}
