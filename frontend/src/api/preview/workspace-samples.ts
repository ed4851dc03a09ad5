// What the workspace shows in the browser preview, where no command is sent.
import type { DiskScanResult } from '../conda'
import type { DetectGeeProjectMembersResult, DetectGeeTasksResult, GeeTaskSummary, GetGeeProjectStatusResult } from '../gee'

export const PREVIEW_DISKS: DiskScanResult = {
  total: 2,
  disks: [
    { name: 'Macintosh HD', kind: 'internal', deviceId: 'disk0' },
    { name: 'Field Data', kind: 'external', deviceId: 'disk4' },
  ],
}

export const PREVIEW_ACCOUNT = { email: 'preview@example.org', organization: 'example.org' }

export function previewProjectStatus(projectId: string): GetGeeProjectStatusResult {
  return {
    projectId,
    apis: [
      { api: 'earthengine.googleapis.com', state: 'ENABLED', enabled: true },
      { api: 'storage.googleapis.com', state: 'ENABLED', enabled: true },
    ],
    allApisEnabled: true,
    billingEnabled: false,
    billingAccountId: null,
    isRegistered: true,
    registrationState: 'REGISTERED_NOT_COMMERCIALLY',
    registrationUrl: '',
  }
}

export function previewProjectMembers(projectId: string): DetectGeeProjectMembersResult {
  return {
    projectId,
    account: PREVIEW_ACCOUNT.email,
    members: [
      {
        member: `user:${PREVIEW_ACCOUNT.email}`,
        kind: 'user',
        principal: PREVIEW_ACCOUNT.email,
        roles: ['roles/owner', 'roles/earthengine.admin', 'roles/serviceusage.serviceUsageConsumer'],
      },
      { member: 'group:lab@example.org', kind: 'group', principal: 'lab@example.org', roles: ['roles/viewer'] },
    ],
    bindingCount: 4,
  }
}

function previewTask(operationId: string, hours: number): GeeTaskSummary {
  return {
    name: `operations/${operationId}`, operationId, description: `export-${operationId}`, taskType: 'EXPORT_IMAGE',
    state: 'SUCCEEDED', stateRaw: 'SUCCEEDED', progress: 1, createTime: '2025-03-01T08:00:00Z', updateTime: null,
    startTime: null, endTime: null, batchEecuUsageSeconds: hours * 3600, destinationUris: [], done: true,
    errorCode: null, errorMessage: null,
  }
}

export function previewProjectTasks(projectId: string): DetectGeeTasksResult {
  return {
    projectId,
    account: PREVIEW_ACCOUNT.email,
    scope: 'all',
    tasks: [previewTask('PREVIEW1', 30), previewTask('PREVIEW2', 12.5)],
    activeCount: 0,
    recommendedPollIntervalMs: 0,
    persist: { ok: true, upserted: 0, archived: 0, message: null },
  }
}
