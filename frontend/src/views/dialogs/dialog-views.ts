// The dialogs the workspace's pages open. They are fetched when first opened; a dialog that is
// not listed is never opened.
import { defineAsyncComponent, inject, type Component, type InjectionKey } from 'vue'

export interface DialogViews {
  createEnvironment?: Component
  templateEditor?: Component
  addPackages?: Component
  addProject?: Component
}

export const dialogViews: DialogViews = {
  createEnvironment: defineAsyncComponent(() => import('./add_conda.vue')),
  templateEditor: defineAsyncComponent(() => import('./add_conda_template.vue')),
  addPackages: defineAsyncComponent(() => import('./add_packages.vue')),
  addProject: defineAsyncComponent(() => import('./add_project.vue')),
}

export const DIALOG_VIEWS: InjectionKey<DialogViews> = Symbol('dialog-views')

export function useDialogViews(): DialogViews {
  return inject(DIALOG_VIEWS, dialogViews)
}
