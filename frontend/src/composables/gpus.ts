import { computed, ref } from 'vue'
import { api, type GpuInfo } from '../api'
import { isInsideShell } from '../shell/shell'
import { perWindow } from './per-window'

/** The machine's graphics adapters as the core scanned them; the CUDA build is offered only with a CUDA-capable one. */
export function createGpuScan() {
  const supported = ref(false)
  const gpus = ref<GpuInfo[]>([])
  const scanning = ref(false)
  const cudaCapable = computed(() => gpus.value.some((gpu) => gpu.cudaCapable === true))
  let pending: Promise<void> | null = null

  async function runScan(): Promise<void> {
    scanning.value = true
    try {
      const result = await api.conda.scanGpus()
      supported.value = result?.supported === true
      gpus.value = supported.value && Array.isArray(result?.gpus) ? result.gpus : []
    } catch (error) {
      console.error('[gpus] scan failed:', error)
      supported.value = false
      gpus.value = []
    } finally {
      scanning.value = false
      pending = null
    }
  }

  /** Scans again; a scan under way is shared. Outside the shell there is nothing to scan. */
  function scan(): Promise<void> {
    if (!isInsideShell()) return Promise.resolve()
    pending ??= runScan()
    return pending
  }

  let scannedOnce = false
  /** The first scan of this window, for views that only need an answer. */
  function ensureScanned(): Promise<void> {
    if (scannedOnce) return pending ?? Promise.resolve()
    scannedOnce = true
    return scan()
  }

  return { supported, gpus, scanning, cudaCapable, scan, ensureScanned }
}

export const useGpus = perWindow(createGpuScan)
