import { computed, ref } from 'vue'
import { perWindow } from './per-window'
import type { CreatingJob, InstallingJob, ProjectCreatingJob } from './tasks'

/** The jobs the workspace's dialogs start and its pages follow: one of each kind at a time. */
export function createWorkspaceJobs() {
  const creating = ref<CreatingJob | null>(null)
  const installing = ref<InstallingJob | null>(null)
  const projectCreating = ref<ProjectCreatingJob | null>(null)
  const running = computed(() => creating.value !== null || installing.value !== null || projectCreating.value !== null)
  return { creating, installing, projectCreating, running }
}

export const useWorkspaceJobs = perWindow(createWorkspaceJobs)
