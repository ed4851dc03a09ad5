import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import { openDialog, useDialogStack } from '../../../../src/composables/dialogs'
import DialogHost from '../../../../src/views/widgets/dialog-host.vue'

enableAutoUnmount(afterEach)

// The stack is the window's: what a test leaves up is taken down before the next.
afterEach(() => {
  for (const dialog of useDialogStack().opened.value) dialog.settle()
})

// A dialog that closes with its result or with nothing, and may be busy.
const Dialog = defineComponent({
  props: { name: { type: String, default: '' }, busy: Boolean },
  emits: ['answer', 'close'],
  setup(props, { emit, expose }) {
    expose({ busy: props.busy })
    return () => h('div', { class: 'dialog', 'data-name': props.name }, [
      h('button', { class: 'done', onClick: () => emit('close', `${props.name} done`) }),
      h('button', { class: 'dismiss', onClick: () => emit('close') }),
      h('button', { class: 'answer', onClick: () => emit('answer', `${props.name} answered`) }),
    ])
  },
})

describe('openDialog', () => {
  it.each([
    ['its result when it closes with one', '.done', 'editor done'],
    ['nothing when it is dismissed', '.dismiss', undefined],
  ])('hands the opener %s and takes the dialog down', async (_case, button, result) => {
    const host = mount(DialogHost)
    const answer = openDialog(Dialog, { name: 'editor' })
    await flushPromises()
    expect(host.find('.dialog').attributes('data-name')).toBe('editor')
    await host.find(button).trigger('click')
    await expect(answer).resolves.toBe(result)
    expect([host.find('.dialog').exists(), host.find('.dashboard-mask').exists()]).toEqual([false, false])
  })

  it.each([
    ['dismisses the top dialog when it is idle', false, ['first'], undefined],
    ['leaves a busy dialog up', true, ['first', 'second'], 'pending'],
  ])('a click on the mask %s', async (_case, busy, left, outcome) => {
    const host = mount(DialogHost)
    void openDialog(Dialog, { name: 'first' })
    const second = openDialog(Dialog, { name: 'second', busy })
    await flushPromises()
    await host.find('.dashboard-mask').trigger('click')
    const settled = await Promise.race([second, new Promise((resolve) => setTimeout(() => resolve('pending'), 0))])
    expect(host.findAll('.dialog').map((dialog) => dialog.attributes('data-name'))).toEqual(left)
    expect(settled).toBe(outcome)
  })

  it('hands over an answer at once, keeps the dialog up until it closes, and the mask passes it by', async () => {
    const host = mount(DialogHost)
    const first = openDialog(Dialog, { name: 'first' })
    const second = openDialog(Dialog, { name: 'second' })
    await flushPromises()
    await host.findAll('.answer')[1].trigger('click')
    await expect(second).resolves.toBe('second answered')
    expect(host.findAll('.dialog')).toHaveLength(2)
    await host.find('.dashboard-mask').trigger('click')
    await expect(first).resolves.toBeUndefined()
    expect(host.findAll('.dialog').map((dialog) => dialog.attributes('data-name'))).toEqual(['second'])
    await host.find('.dialog .dismiss').trigger('click')
    expect(host.findAll('.dialog')).toHaveLength(0)
  })

  it('draws no mask under a dialog that has its own, and a signal takes it down unanswered', async () => {
    const host = mount(DialogHost)
    const stop = new AbortController()
    const answer = openDialog(Dialog, { name: 'question' }, { mask: false, signal: stop.signal })
    await flushPromises()
    expect([host.find('.dialog').exists(), host.find('.dashboard-mask').exists()]).toEqual([true, false])
    stop.abort()
    await expect(answer).resolves.toBeUndefined()
    await flushPromises()
    expect(host.find('.dialog').exists()).toBe(false)
  })
})
