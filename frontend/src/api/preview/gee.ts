import type { DetectGeeTasksPayload, DetectGeeTasksResult, GeeBillingAccountsDetectResult } from '../gee'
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
}
