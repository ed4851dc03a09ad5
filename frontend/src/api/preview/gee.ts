import type { DetectGeeTasksPayload, DetectGeeTasksResult, GeeBillingAccountsDetectResult } from '../gee'
import type { StartCliTaskResponse } from '../tasks'
import { send } from './events'
import { previewProjectMembers, previewProjectStatus } from './workspace-samples'

// The preview has no Earth Engine: a task listing is empty and asks for no poll.
const noTasks = (projectId: string): DetectGeeTasksResult => ({
  projectId, account: null, scope: 'all', tasks: [], activeCount: 0, recommendedPollIntervalMs: 0,
  persist: { ok: true, upserted: 0, archived: 0, message: null },
})

export const previewGee = {
  detectTasks: async (payload: DetectGeeTasksPayload) => noTasks(payload.projectId),
  listCachedTasks: async (projectId: string) => noTasks(projectId),
  detectBillingAccounts: async (account: string): Promise<GeeBillingAccountsDetectResult> => ({ account, billingAccounts: [] }),
  detectProjectMembers: async (projectId: string) => previewProjectMembers(projectId),
  getProjectStatus: async (projectId: string) => previewProjectStatus(projectId),
  /** A deletion is done at once: its finishing event follows the answer. */
  async deleteProject(projectId: string): Promise<StartCliTaskResponse> {
    const taskId = `delete-gee-project-${projectId}`
    queueMicrotask(() => send('gee-project-delete-finished', {
      taskId,
      status: 'finished',
      result: { projectId, lifecycleState: 'DELETE_REQUESTED', clearedLocalCurrentProject: false, alreadyPendingDeletion: false },
      message: null,
    }))
    return { task_id: taskId }
  },
}
