import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useWindowLanguage } from '../../../../src/composables/language'
import AddConda from '../../../../src/views/dialogs/add_conda.vue'
import { useGpus } from '../../../../src/composables/gpus'
import { installFakeShell, refusal, removeFakeShell } from '../../support/fake-shell'

const GPU = { name: 'NVIDIA GeForce RTX 4070', vendor: 'nvidia' as const, discrete: true, driverReady: true, driverVersion: '550.54.14', cudaCapable: true }

const templates = [
  { id: 'climateScience', name: 'Climate', pythonVersion: '3.12', packages: [{ name: 'xarray' }, 'netcdf4'] },
  { id: 'bare', name: '', pythonVersion: '2.7', packages: [] },
  { id: 'nine', name: 'Nine', pythonVersion: null, packages: ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9'] },
]

function dialog(props: Record<string, unknown> = {}) {
  const wrapper = mount(AddConda, { props: { volumeName: 'Macintosh HD', hasExe: true, templates, ...props }, attachTo: document.body })
  const input = wrapper.find('input.form-control')
  const confirm = () => wrapper.findAll('button').find((button) => ['Confirm', 'Starting…'].includes(button.text()))!
  const pick = async (listIndex: number, label: string) => {
    await wrapper.findAll('.form-select__trigger')[listIndex].trigger('click')
    await wrapper.findAll('.form-select__option').find((option) => option.text() === label)!.trigger('click')
  }
  const manifest = () => wrapper.findAll('tbody tr').map((row) => row.findAll('td').map((cell) => cell.text()))
  return { wrapper, input, confirm, pick, manifest }
}

beforeEach(() => {
  useWindowLanguage().value = 'en-US'
})

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

describe('the create-environment dialog', () => {
  it.each([
    ['geo-data 1!', 'geodata1'],
    ['   ', ''],
    ['abcdefghijk', 'abcdefghij'],
  ])('keeps %j as %j while typing', async (typed, kept) => {
    const { input } = dialog()
    await input.setValue(typed)
    expect((input.element as HTMLInputElement).value).toBe(kept)
  })

  it.each([
    ['1geo', 'Name does not match the rules'],
    ['', 'Environment name is required'],
  ])('shows for %j after leaving the field: %s, and keeps confirm disabled', async (typed, error) => {
    const { wrapper, input, confirm } = dialog()
    await input.setValue(typed)
    expect(wrapper.find('.form-error').exists()).toBe(false)
    await input.trigger('blur')
    expect(wrapper.find('.form-error').text()).toBe(error)
    expect(confirm().attributes('disabled')).toBeDefined()
  })

  it('takes the Python version of a template that offers one, and keeps it for none', async () => {
    const { wrapper, pick } = dialog()
    const version = () => wrapper.findAll('.form-select__value')[0].text()
    await pick(1, 'Climate')
    expect(version()).toBe('3.12')
    await pick(1, 'None (Python only)')
    expect(version()).toBe('3.12')
    await pick(1, 'bare')
    expect(version()).toBe('3.12')
  })

  it('lists a template with nine packages as nine rows, the first labelled', async () => {
    const { pick, manifest } = dialog()
    expect(manifest().at(-1)).toEqual(['Packages', 'No extra packages'])
    await pick(1, 'Nine')
    const rows = manifest().slice(-9)
    expect(rows.map((row) => row[1])).toEqual(['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9'])
    expect(rows.map((row) => row[0])).toEqual(['Packages', '', '', '', '', '', '', '', ''])
  })

  it('falls back to none when the chosen template goes away', async () => {
    const { wrapper, pick } = dialog()
    await pick(1, 'Climate')
    await wrapper.setProps({ templates: templates.slice(1) })
    expect(wrapper.findAll('.form-select__value')[1].text()).toBe('None (Python only)')
  })

  it.each([
    [true, 'create_conda_environment_cmd', {}],
    [false, 'create_conda_and_env_cmd', { isExe: false }],
  ])('with an executable %s sends %s and hands the job over', async (hasExe, command, extra) => {
    const shell = installFakeShell({ [command]: () => ({ task_id: 'create-conda-env-geo' }), 'plugin:event|emit': () => null })
    const { wrapper, input, confirm, pick } = dialog({ hasExe })
    await input.setValue('geo')
    await pick(1, 'Climate')
    await confirm().trigger('click')
    await new Promise((done) => setTimeout(done, 0))
    expect(shell.callsOf(command)).toEqual([{
      payload: { ...extra, volumeName: 'Macintosh HD', envName: 'geo', pythonVersion: '3.12', channels: ['conda-forge'], initialPackages: ['xarray', 'netcdf4'], pytorchVariant: null },
    }])
    expect(wrapper.emitted('close')).toEqual([[{ taskId: 'create-conda-env-geo', envName: 'geo', pythonVersion: '3.12' }]])
  })

  it('stays open with its failure text and the core\'s reason when the core refuses', async () => {
    installFakeShell({ create_conda_environment_cmd: refusal('CONDA_ENV_ERROR', "该卷沙箱中已存在名为 'geo' 的环境，请更换名称"), report_frontend_error: () => null })
    const { wrapper, input, confirm } = dialog()
    await input.setValue('geo')
    await confirm().trigger('click')
    await new Promise((done) => setTimeout(done, 0))
    const notice = wrapper.find('.add-conda-submit-error')
    expect([notice.find('.failure-notice__headline').text(), notice.find('.failure-notice__text').text(), wrapper.emitted('close'), confirm().attributes('disabled')])
      .toEqual(['Failed to start creation', "该卷沙箱中已存在名为 'geo' 的环境，请更换名称", undefined, undefined])
  })

  it.each([
    ['without a CUDA-capable adapter there is no PyTorch field and no variant', [{ ...GPU, cudaCapable: false, driverReady: false }], null],
    ['a CUDA-capable adapter asks for the variant before confirming', [GPU], 'cuda'],
  ])('%s', async (_case, adapters, variant) => {
    useGpus().gpus.value = adapters
    const torch = [{ id: 'ml', name: 'ML', pythonVersion: '3.11', packages: ['PyTorch ', 'numpy'] }]
    try {
      const { wrapper, input, confirm, pick } = dialog({ templates: torch })
      await input.setValue('geo')
      await pick(1, 'ML')
      const triggers = wrapper.findAll('.form-select__trigger')
      expect(triggers).toHaveLength(variant ? 3 : 2)
      if (variant) {
        expect(confirm().attributes('disabled')).toBeDefined()
        await pick(1, 'CUDA')
      }
      expect((wrapper.vm as unknown as { getPayload(): { pytorchVariant: unknown } }).getPayload().pytorchVariant).toBe(variant)
      expect(confirm().attributes('disabled')).toBeUndefined()
    } finally {
      useGpus().gpus.value = []
    }
  })

  it('in the preview hands over a preview job without a command', async () => {
    const { wrapper, input, confirm } = dialog()
    await input.setValue('geo')
    await confirm().trigger('click')
    await new Promise((done) => setTimeout(done, 0))
    expect(wrapper.emitted('close')).toEqual([[{ taskId: 'preview-geo', envName: 'geo', pythonVersion: '3.11' }]])
  })
})
