import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import TabBar from '../../../../src/views/widgets/tab.vue'

const ITEMS = [
  { value: 'overview', label: 'Overview' },
  { value: 'tasks', label: 'Tasks' },
  { value: 'budget', label: 'Budget' },
]

const bar = (modelValue: string) => mount(TabBar, { props: { modelValue, items: ITEMS, size: 'sm' } })

describe('the tab bar', () => {
  it.each([
    ['the active item', 'tasks', '1', ['Tasks']],
    ['the first slot and no active item for an unknown value', 'files', '0', []],
  ])('places the indicator on %s', (_case, value, index, active) => {
    const wrapper = bar(value)
    expect((wrapper.element as HTMLElement).style.getPropertyValue('--active-index')).toBe(index)
    expect(wrapper.findAll('.tab-item--active').map((item) => item.text())).toEqual(active)
  })

  it.each([
    ['another item', 'Overview', [['overview']]],
    ['the active item', 'Tasks', undefined],
  ])('reports a click on %s only when it changes the choice', async (_case, label, emitted) => {
    const wrapper = bar('tasks')
    const item = wrapper.findAll('.tab-item').find((button) => button.text() === label)!
    await item.trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual(emitted)
  })
})
