import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import AddProject from '../../../../src/views/dialogs/add_project.vue'
import { useWindowLanguage } from '../../../../src/composables/language'
import GeeEnv from '../../../../src/views/gee/gee_env.vue'

beforeEach(() => {
  useWindowLanguage().value = 'en-US'
})

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

const button = (wrapper: ReturnType<typeof mount>, label: string) => wrapper.findAll('button').find((one) => one.text() === label)

// Outside the shell no core is asked: the views act locally.
describe('the projects views in the preview', () => {
  it('signs in after 900 ms and then greets', async () => {
    vi.useFakeTimers()
    const wrapper = mount(GeeEnv, { props: {} })
    await flushPromises()
    await button(wrapper, 'Connect Google')!.trigger('click')
    expect(button(wrapper, 'Waiting for authorization…')).toBeDefined()
    await vi.advanceTimersByTimeAsync(899)
    expect(wrapper.text()).not.toContain('Which stretch of space-time shall we cross today?')
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.text()).toContain('Which stretch of space-time shall we cross today?')
  })

  it('starts a preview job without loading billing accounts', async () => {
    const wrapper = mount(AddProject, { props: { accountEmail: 'me@example.org' }, attachTo: document.body })
    await flushPromises()
    expect(wrapper.text()).toContain('Optional: link a Cloud Billing account')
    expect(wrapper.text()).not.toContain('Loading billing accounts…')
    await wrapper.find('#add-project-display-name').setValue('Preview One')
    await button(wrapper, 'Confirm')!.trigger('click')
    const [[job]] = wrapper.emitted('close') as [[{ taskId: string; projectId: string; displayName: string }]]
    expect(job.projectId).toMatch(/^preview-one-[a-z0-9]{6}$/)
    expect(job).toEqual({ taskId: `preview-${job.projectId}`, projectId: job.projectId, displayName: 'Preview One' })
  })
})
