// The views the workspace mounts that their own pages and panels deliver. A region whose view
// is not listed stays empty.
import { defineAsyncComponent, inject, type Component, type InjectionKey } from 'vue'
import CondaEnv from '../conda/conda-env.vue'
import CondaTemplate from '../conda/conda_template.vue'
import Feedback from '../settings/feedback.vue'
import GeeEnv from '../gee/gee_env.vue'
import GeeTask from '../gee/gee_task.vue'

export interface WorkspaceViews {
  /** The environments page ("env-list"). */
  environments?: Component
  /** The templates page ("model-list"). */
  templates?: Component
  /** The projects page ("project-list"). */
  projects?: Component
  feedback?: Component
  /** The Earth Engine task panel inside the detail pane. */
  taskPanel?: Component
  /** The settings view, embedded over the workspace in the preview. */
  settings?: Component
}

// The pages and the task panel are mounted with the frame; the embedded settings are fetched
// when first opened.
export const workspaceViews: WorkspaceViews = {
  environments: CondaEnv,
  templates: CondaTemplate,
  projects: GeeEnv,
  taskPanel: GeeTask,
  feedback: Feedback,
  settings: defineAsyncComponent(() => import('../settings/settings.vue')),
}

export const WORKSPACE_VIEWS: InjectionKey<WorkspaceViews> = Symbol('workspace-views')

export function useWorkspaceViews(): WorkspaceViews {
  return inject(WORKSPACE_VIEWS, workspaceViews)
}
