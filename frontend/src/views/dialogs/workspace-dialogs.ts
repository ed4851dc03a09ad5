// The workspace's dialogs as its pages open them: each reads what it needs from the window's
// stores, and what a dialog starts becomes the window's job of that kind.
import type { TemplateListItem } from '../../api'
import { openDialog } from '../../composables/dialogs'
import { useEnvironmentSelection } from '../../composables/environments'
import { installingJobFrom, type CreatingJob, type ProjectCreatingJob } from '../../composables/tasks'
import { useTemplateList } from '../../composables/templates'
import { useWorkspaceJobs } from '../../composables/workspace-jobs'
import { useShownAccount } from '../../dashboard/shown-account'
import { useDialogViews } from './dialog-views'

export type TemplateEdit = { mode: 'create' } | { mode: 'edit'; template: TemplateListItem }

/** Called in a view's setup, where the dialogs' views are injected. */
export function useWorkspaceDialogs() {
  const views = useDialogViews()
  const { activeVolumeName, selectedEnv } = useEnvironmentSelection()
  const jobs = useWorkspaceJobs()
  const templateList = useTemplateList()
  const shownAccount = useShownAccount()

  /** Not while a creation runs; the dialog offers the templates just listed again. */
  async function createEnvironment(request: { isExe: boolean }): Promise<void> {
    if (jobs.creating.value || !views.createEnvironment) return
    await templateList.reload()
    const job = await openDialog<CreatingJob>(views.createEnvironment, {
      hasExe: request.isExe,
      volumeName: activeVolumeName.value ?? '',
      templates: templateList.templates(),
    })
    if (job) jobs.creating.value = job
  }

  /** The saved template's id, or nothing when the editor was dismissed. */
  async function editTemplate(edited: TemplateEdit): Promise<{ id?: string } | undefined> {
    if (!views.templateEditor) return undefined
    return openDialog<{ id?: string }>(views.templateEditor, { ...edited, volumeName: activeVolumeName.value ?? '' })
  }

  /** For the selected environment, when it is one of this application's own. */
  async function addPackages(): Promise<void> {
    const env = selectedEnv.value
    if (!views.addPackages || !env?.isPrivate || !env.name || !activeVolumeName.value) return
    const started = await openDialog<Record<string, unknown>>(views.addPackages, { volumeName: activeVolumeName.value, envName: env.name })
    if (!started) return
    const job = installingJobFrom(started)
    if (!job) console.error('[workspace-dialogs] install-started missing taskId')
    else jobs.installing.value = job
  }

  async function addProject(): Promise<void> {
    if (!views.addProject) return
    const job = await openDialog<ProjectCreatingJob>(views.addProject, { accountEmail: shownAccount.email.value ?? '' })
    if (!job) return
    jobs.projectCreating.value = job
    shownAccount.selected.value = true
  }

  return { createEnvironment, editTemplate, addPackages, addProject }
}
