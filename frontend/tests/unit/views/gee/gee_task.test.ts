import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { useWindowLanguage } from '../../../../src/composables/language'
import GeeTask from '../../../../src/views/gee/gee_task.vue'

const project = { projectId: ' proj-a ', name: 'A', projectNumber: '1', lifecycleState: 'ACTIVE', createTime: null, labels: {}, earthEngineEnabled: true, createdByTessellar: false }

beforeEach(() => {
  useWindowLanguage().value = 'en-US'
})

afterEach(() => {
  document.body.innerHTML = ''
})

// Outside the shell the panel asks no core: it shows its hints and never a heading.
describe('the task panel in the preview', () => {
  it.each([
    ['without a project', null, 'Select a project to view task details'],
    ['with a project', project, 'No tasks yet'],
  ])('%s shows its hint', async (_case, selected, hint) => {
    const wrapper = mount(GeeTask, { props: { selectedGeeProject: selected } })
    await flushPromises()
    expect(wrapper.find('.gee-task-body').text()).toBe(hint)
    expect(wrapper.emitted('task-list-visible')).toEqual([[false]])
    expect(wrapper.find('button').attributes('disabled')).toBe(selected ? undefined : '')
  })

  it('follows the language', async () => {
    useWindowLanguage().value = 'zh-CN'
    const wrapper = mount(GeeTask, { props: { selectedGeeProject: null } })
    expect(wrapper.find('.gee-task-body').text()).toBe('选择一个项目以查看任务详情')
    useWindowLanguage().value = 'en-US'
    await nextTick()
    expect(wrapper.find('.gee-task-body').text()).toBe('Select a project to view task details')
  })
})
