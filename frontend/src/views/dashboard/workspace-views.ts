// The views the workspace mounts that their own pages, dialogs and panels deliver. A region
// whose view is not listed stays empty, and an operation the frame would call on it is skipped.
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
  createEnvironment?: Component
  templateEditor?: Component
  addPackages?: Component
  addProject?: Component
  /** The Earth Engine task panel inside the detail pane. */
  taskPanel?: Component
  /** The settings view, embedded over the workspace in the preview. */
  settings?: Component
}

// The pages and the task panel are mounted with the frame; the dialogs and the embedded settings
// are fetched when first opened.
export const workspaceViews: WorkspaceViews = {
  environments: CondaEnv,
  templates: CondaTemplate,
  createEnvironment: defineAsyncComponent(() => import('../conda/add_conda.vue')),
  templateEditor: defineAsyncComponent(() => import('../conda/add_conda_template.vue')),
  addPackages: defineAsyncComponent(() => import('../conda/add_packages.vue')),
  addProject: defineAsyncComponent(() => import('../gee/add_project.vue')),
  projects: GeeEnv,
  taskPanel: GeeTask,
  feedback: Feedback,
  settings: defineAsyncComponent(() => import('../settings/settings.vue')),
}

export const WORKSPACE_VIEWS: InjectionKey<WorkspaceViews> = Symbol('workspace-views')

export function useWorkspaceViews(): WorkspaceViews {
  return inject(WORKSPACE_VIEWS, workspaceViews)
}
