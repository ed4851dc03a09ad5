import type { TemplateListItem } from '../api'
import { perWindow, viewSlot } from './per-window'
import { selectionRef } from './selection-ref'

/** What the templates page lists and does for the rest of the window. */
export interface TemplateListView {
  readonly templates: readonly TemplateListItem[]
  reload: () => Promise<void>
  importFromFilePath: (path: string) => Promise<void>
}

/** The templates page's list: the create-environment dialog offers it, a template file opened from outside is imported into it. */
export const useTemplateList = perWindow(() => {
  const page = viewSlot<TemplateListView>()
  return {
    attach: page.attach,
    templates: (): TemplateListItem[] => [...(page.current.value?.templates ?? [])],
    reload: async () => page.current.value?.reload(),
    importFromFilePath: async (path: string) => page.current.value?.importFromFilePath(path),
  }
})

/** The template chosen on the templates page, as the detail pane shows it. */
export const useTemplateSelection = perWindow(() => selectionRef<TemplateListItem>())
