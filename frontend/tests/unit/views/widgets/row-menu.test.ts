import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { useDialogStack } from '../../../../src/composables/dialogs'
import { useRowMenu, type RowMenu } from '../../../../src/composables/row-menu'
import DialogHost from '../../../../src/views/widgets/dialog-host.vue'
import RowMenuView from '../../../../src/views/widgets/row-menu.vue'

enableAutoUnmount(afterEach)

afterEach(() => {
  for (const dialog of useDialogStack().opened.value) dialog.settle()
})

const button = (name: string) => Array.from(document.querySelectorAll<HTMLButtonElement>('.confirm-modal button')).find((candidate) => candidate.textContent?.trim() === name)

describe('the delete confirmation of a row menu', () => {
  it.each([
    ['confirmed, hands over the row it was asked for', () => button('Delete')!.click(), [['row-1']]],
    ['cancelled, hands over nothing', () => button('Cancel')!.click(), undefined],
    ['reset under it, goes unanswered', (menu: RowMenu<string>) => menu.reset(), undefined],
  ] as [string, (menu: RowMenu<string>) => void, unknown][])('%s', async (_case, answer, confirmed) => {
    mount(DialogHost, { attachTo: document.body })
    const menu = useRowMenu<string>()
    const rows = mount(RowMenuView, {
      attachTo: document.body,
      props: { menu, items: [], menuLabel: 'Row actions', message: 'Delete row-1?', cancelText: 'Cancel', confirmText: 'Delete' },
    })
    menu.openFor(new MouseEvent('click'), 'row-1', 'row-1')
    menu.askConfirm()
    await flushPromises()
    expect(document.querySelector('.confirm-modal__message')?.textContent).toBe('Delete row-1?')
    answer(menu)
    await flushPromises()
    expect([rows.emitted('confirm'), menu.state.confirming, menu.state.target, document.querySelector('.confirm-modal')]).toEqual([confirmed, false, null, null])
  })
})
