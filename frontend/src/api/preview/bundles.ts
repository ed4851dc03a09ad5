import type { ParseDevicesVqnPayload, ParseDevicesVqnResult } from '../bundles'

/** What the preview's check answers for any non-blank bundle: an empty one, ready to import. */
export function previewSampleResult(text: string): ParseDevicesVqnResult {
  return {
    generatedBy: 'Tessellar',
    kind: 'device-migration',
    exportFormat: 1,
    exportedAt: String(Math.floor(Date.now() / 1000)),
    sourceMachineId: null,
    environmentCount: 0,
    templateCount: 0,
    geeTaskCount: 0,
    environments: [],
    templates: [],
    geeTasks: [],
    warnings: [],
    readyToImport: true,
    sourceBytes: text.length,
  }
}

export const previewBundles = {
  parseDevices: async (payload: ParseDevicesVqnPayload) => previewSampleResult(payload.vqnText ?? ''),
}
