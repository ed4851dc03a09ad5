// The views the root hosts that their own work delivers; a missing one leaves its panel empty.
import { inject, type Component, type InjectionKey } from 'vue'

export interface WindowViews {
  /** The first-run welcome flow; it reports `completed`. */
  welcome?: Component
}

export const windowViews: WindowViews = {}

export const WINDOW_VIEWS: InjectionKey<WindowViews> = Symbol('window-views')

export function useWindowViews(): WindowViews {
  return inject(WINDOW_VIEWS, windowViews)
}
