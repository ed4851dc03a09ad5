import { enableAutoUnmount, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { useEnvironmentSelection } from '../../../../src/composables/environments'
import { useWindowLanguage } from '../../../../src/composables/language'
import { useWorkspaceJobs } from '../../../../src/composables/workspace-jobs'
import CondaEnv from '../../../../src/views/conda/conda-env.vue'

// The pages share the window's stores: one left mounted would follow the next test's jobs.
enableAutoUnmount(afterEach)

beforeEach(() => {
  useWindowLanguage().value = 'en-US'
  const jobs = useWorkspaceJobs()
  jobs.creating.value = null
  jobs.installing.value = null
  useEnvironmentSelection().activeVolumeName.value = 'Macintosh HD'
})

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

async function previewPage() {
  const wrapper = mount(CondaEnv, { attachTo: document.body })
  await nextTick()
  const card = (name: string) => wrapper.findAll('.conda-env-row .conda-env-item').find((item) => item.find('.conda-env-name__text').text() === name)!
  const pressed = (name: string) => card(name).find('.conda-env-active-dot').attributes('aria-pressed')
  return { wrapper, card, pressed }
}

describe('the environments page in the preview', () => {
  it('shows two private sample environments, one active, and the base of another installation', async () => {
    const { wrapper, card, pressed } = await previewPage()
    expect(wrapper.findAll('.conda-env-name__text').map((name) => name.text())).toEqual(['geo_data', 'climate', 'base'])
    expect([pressed('geo_data'), pressed('climate')]).toEqual(['true', 'false'])
    expect([card('base').find('.conda-env-active-dot').exists(), card('base').find('.conda-env-more-btn').exists()]).toEqual([false, false])
  })

  it('moves the active marker locally', async () => {
    const { card, pressed } = await previewPage()
    await card('climate').find('.conda-env-active-dot').trigger('click')
    expect([pressed('geo_data'), pressed('climate')]).toEqual(['false', 'true'])
  })

  it('starts a sample job for an import', async () => {
    const { wrapper } = await previewPage()
    const input = wrapper.find('.conda-env-import-input')
    Object.defineProperty(input.element, 'files', { value: [new File(['name: x'], 'x.yml')], configurable: true })
    await input.trigger('change')
    const job = useWorkspaceJobs().creating.value as unknown as Record<string, unknown>
    expect(job).toMatchObject({ envName: 'imported', pythonVersion: '3.11', mode: 'import' })
    expect(String(job.taskId)).toMatch(/^preview-import-\d+$/)
  })

  it('shows a package edit at full progress and clears it after 600 ms', async () => {
    vi.useFakeTimers()
    const { card } = await previewPage()
    const { installing } = useWorkspaceJobs()
    installing.value = { taskId: 'preview-install-1', envName: 'climate', packages: ['h3'], removed: [] }
    await nextTick()
    expect(card('climate').find('[role=progressbar]').attributes('aria-valuenow')).toBe('100')
    vi.advanceTimersByTime(599)
    expect(installing.value).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(installing.value).toBeNull()
  })

  it('ends the cancel of a create locally', async () => {
    const { creating } = useWorkspaceJobs()
    creating.value = { taskId: 'preview-geo2', envName: 'geo2', pythonVersion: '3.11' }
    const { wrapper } = await previewPage()
    await wrapper.find('.conda-env-cancel-btn').trigger('click')
    expect(creating.value).toBeNull()
  })
})
