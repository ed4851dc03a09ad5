import type { CondaCacheRefresh, CreateEnvPayload, DiskScanResult } from '../conda'
import type { StartCliTaskResponse } from '../tasks'
import { previewScan } from './environment-samples'
import { PREVIEW_DISKS } from './workspace-samples'

export const previewConda = {
  scanDisks: async (): Promise<DiskScanResult> => PREVIEW_DISKS,
  revalidateEnvironmentCache: async (volumeName: string): Promise<CondaCacheRefresh> =>
    ({ applied: true, volumeMounted: true, fullScan: false, result: previewScan(volumeName) }),
  // A task the preview starts runs nowhere: its id is all there is of it, and no event follows.
  createEnvironment: async (payload: CreateEnvPayload): Promise<StartCliTaskResponse> => ({ task_id: `preview-${payload.envName}` }),
  editPackages: async (): Promise<StartCliTaskResponse> => ({ task_id: `preview-install-${Date.now()}` }),
}
