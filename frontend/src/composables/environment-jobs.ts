import { computed, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { api, type CondaCreateFinishedPayload, type CondaInstallFinishedPayload } from '../api'
import { isDuplicateRefusal } from '../conda/env-rules'
import { readManifestFile } from '../conda/manifest-file'
import { classifyEditFailure, type EditFailureReason } from '../conda/package-edit'
import { PREVIEW_INSTALL_MS } from '../api/preview/environment-samples'
import { endedJobOf, type EndedJob } from '../conda/task-outcome'
import { isInsideShell } from '../shell/shell'
import type { EnvironmentList } from './environment-list'
import { predictedTaskId, startTrackedTask, useTaskFollower, type CreatingJob, type InstallingJob } from './tasks'

export interface EnvironmentJobsOptions {
  creatingJob: () => CreatingJob | null
  installingJob: () => InstallingJob | null
  createStarted: (job: CreatingJob) => void
  clearCreating: () => void
  clearInstalling: () => void
  /** A package edit failed for a reason the user can act on. */
  editFailed: (reason: EditFailureReason) => void
}

/**
 * The create, import and package-edit jobs of the environments page, followed to their end:
 * the list shows what they made (a selected placeholder, patched packages) and is revalidated
 * after each. A manifest import is started here; creates and edits arrive from their dialogs.
 */
export function useEnvironmentJobs(list: EnvironmentList, options: EnvironmentJobsOptions) {
  const insideShell = isInsideShell()
  const createFollower = useTaskFollower('conda-create-finished')
  const installFollower = useTaskFollower('conda-install-finished')
  const createStageKey = ref<'env.creating' | 'env.importing'>('env.creating')
  const cancelRequested = ref(false)
  const importing = ref(false)
  const importError = ref<'' | 'duplicate' | 'failed'>('')
  const endedJob = ref<EndedJob | null>(null)
  const isImportJob = computed(() => options.creatingJob()?.mode === 'import')
  /** A manifest is being read and submitted, or its import runs: the page is covered meanwhile. */
  const importRunning = computed(() => isImportJob.value || (importing.value && options.creatingJob() === null))
  /** Where an ended job is told: a create in the card it had, an import where its overlay was. */
  const endedCreate = computed(() => endedJob.value?.mode === 'create' && options.creatingJob() === null)
  const endedImport = computed(() => endedJob.value?.mode === 'import' && !importRunning.value)

  // ---- create and import jobs ----

  function onCreateFinished(job: CreatingJob, payload: CondaCreateFinishedPayload): void {
    list.invalidate()
    cancelRequested.value = false
    if (payload?.status === 'finished') list.showCreated(payload.result?.envName || job.envName, payload.result?.pythonPath || '', job.pythonVersion)
    else endedJob.value = endedJobOf(job, payload)
    options.clearCreating()
    void list.revalidateAfterTask()
  }

  async function trackCreate(job: CreatingJob): Promise<void> {
    endedJob.value = null
    createStageKey.value = job.mode === 'import' ? 'env.importing' : 'env.creating'
    if (!insideShell) {
      createFollower.stop()
      createFollower.progress.value = 0.02
      return
    }
    try {
      await createFollower.follow(job.taskId, (payload) => onCreateFinished(job, payload))
    } catch (error) {
      console.error('[conda-env] follow create failed', error)
    }
  }

  watch(options.creatingJob, (job, previous) => {
    if (job?.mode === 'import') importing.value = false
    if (!job) {
      importing.value = false
      createFollower.stop()
      cancelRequested.value = false
      return
    }
    if (job.taskId !== previous?.taskId) void trackCreate(job)
  })

  async function cancelCreate(): Promise<void> {
    const taskId = options.creatingJob()?.taskId
    if (!taskId || cancelRequested.value) return
    if (!insideShell) {
      options.clearCreating()
      return
    }
    cancelRequested.value = true
    try {
      await api.tasks.stop(taskId)
    } catch (error) {
      console.warn('[conda-env] cancel failed', error)
      options.clearCreating()
      cancelRequested.value = false
    }
  }

  /** Reads the manifest's name first, so that the import's task id is known before it starts. */
  async function importManifest(file: File, volumeName: string): Promise<void> {
    importError.value = ''
    endedJob.value = null
    importing.value = true
    createStageKey.value = 'env.importing'
    if (!insideShell) {
      options.createStarted({ taskId: `preview-import-${Date.now()}`, envName: 'imported', pythonVersion: '3.11', mode: 'import' })
      return
    }
    let submitted = false
    try {
      const yamlText = await readManifestFile(file)
      if (yamlText === null) throw new Error('blank or oversized manifest')
      const preview = await api.conda.parseEnvironmentManifest({ filePath: null, yamlText, envNameOverride: null })
      const envName = preview?.envName
      if (!envName) throw new Error('manifest without a name')
      const taskId = await startTrackedTask({
        predicted: predictedTaskId.import(envName),
        finishedEvent: 'conda-create-finished',
        send: () => api.conda.importEnvironment({ volumeName, filePath: null, yamlText, envNameOverride: envName }),
      })
      submitted = true
      options.createStarted({ taskId, envName, pythonVersion: preview.pythonVersion || '3.11', mode: 'import' })
    } catch (error) {
      console.error('[importCondaEnv]', error)
      importError.value = isDuplicateRefusal(error) ? 'duplicate' : 'failed'
    } finally {
      if (!submitted) importing.value = false
    }
  }

  // ---- package edit jobs ----

  async function onInstallFinished(job: InstallingJob, payload: CondaInstallFinishedPayload): Promise<void> {
    list.invalidate()
    if (payload?.status === 'finished') {
      installFollower.progress.value = 1
      const name = (payload.result?.envName || job.envName || '').trim()
      if (name !== '') list.patchEdited(name, payload.result)
    } else {
      const reason = classifyEditFailure({ status: payload?.status, message: payload?.message })
      if (reason) options.editFailed(reason)
    }
    options.clearInstalling()
    installFollower.stop()
    // Earlier steps of a failed edit may have stayed applied: the list is read again either way.
    await list.revalidateAfterTask()
  }

  async function trackInstall(job: InstallingJob): Promise<void> {
    if (!insideShell) {
      installFollower.stop()
      installFollower.progress.value = 1
      setTimeout(options.clearInstalling, PREVIEW_INSTALL_MS)
      return
    }
    try {
      await installFollower.follow(job.taskId, (payload) => void onInstallFinished(job, payload))
    } catch (error) {
      console.error('[conda-env] follow edit failed', error)
    }
  }

  watch(options.installingJob, (job, previous) => {
    if (!job?.taskId) {
      installFollower.stop()
      return
    }
    if (job.taskId !== previous?.taskId) void trackInstall(job)
  })

  onMounted(() => {
    if (!insideShell) return
    const creating = options.creatingJob()
    const installing = options.installingJob()
    if (creating) void trackCreate(creating)
    if (installing?.taskId) void trackInstall(installing)
  })

  onBeforeUnmount(() => {
    createFollower.stop()
    installFollower.stop()
  })

  function dismissEnded(): void {
    endedJob.value = null
  }

  return {
    createFollower, installFollower, createStageKey, cancelRequested, importing, importError, isImportJob, importRunning,
    endedJob, endedCreate, endedImport, cancelCreate, dismissEnded, importManifest,
  }
}
