// The views the root hosts in a window's panels. Tests may provide others in their place.
import { defineAsyncComponent, inject, type Component, type InjectionKey } from 'vue'

export interface WindowViews {
  /** The first-run welcome flow; it reports `completed`. */
  welcome: Component
}

// Only a first run shows the welcome flow, so only a first run fetches it.
export const windowViews: WindowViews = { welcome: defineAsyncComponent(() => import('../welcome/welcome.vue')) }

export const WINDOW_VIEWS: InjectionKey<WindowViews> = Symbol('window-views')

export function useWindowViews(): WindowViews {
  return inject(WINDOW_VIEWS, windowViews)
}
