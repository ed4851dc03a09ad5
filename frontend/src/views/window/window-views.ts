// The views the root hosts in a window's panels. Tests may provide others in their place.
import { inject, type Component, type InjectionKey } from 'vue'
import Welcome from '../welcome/welcome.vue'

export interface WindowViews {
  /** The first-run welcome flow; it reports `completed`. */
  welcome: Component
}

export const windowViews: WindowViews = { welcome: Welcome }

export const WINDOW_VIEWS: InjectionKey<WindowViews> = Symbol('window-views')

export function useWindowViews(): WindowViews {
  return inject(WINDOW_VIEWS, windowViews)
}
