import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useWindowLanguage } from '../../../../src/composables/language'
import AddPackages from '../../../../src/views/dialogs/add_packages.vue'
import DialogHost from '../../../../src/views/widgets/dialog-host.vue'
import { environment, scan } from '../../support/core-records'
import { installFakeShell, removeFakeShell } from '../../support/fake-shell'

beforeEach(() => {
  useWindowLanguage().value = 'en-US'
})

afterEach(() => {
  vi.useRealTimers()
  removeFakeShell()
  document.body.innerHTML = ''
})

const found = (name: string, confirmed = true) => ({
  name, categoryId: 'uncategorized', category: 'Uncategorized', sizeMb: 0, sizeBytes: 0, description: '', license: '—', source: 'conda', recommended: false, confirmed,
})
const many = Array.from({ length: 70 }, (_, index) => found(`pkg${String(index).padStart(2, '0')}`))

async function openDialog(installed: string[]) {
  vi.useFakeTimers()
  const packages = installed.map((name) => ({ ...environment().packages[0], name }))
  const fresh = { ...scan, installations: [{ ...scan.installations[0], environments: [environment({ packages })] }] }
  installFakeShell({
    revalidate_conda_env_cache_cmd: () => ({ applied: true, volumeMounted: true, fullScan: false, result: fresh }),
    search_geo_packages_cmd: ({ payload }) => {
      const { query } = payload as { query: string }
      return { query, packages: [found('pkgghost', false), ...many].filter((pkg) => pkg.name.includes(query)), online: true, onlineError: null, fromCache: false }
    },
  })
  const wrapper = mount(AddPackages, { props: { volumeName: 'Macintosh HD', envName: 'geo', existingPackages: [] }, attachTo: document.body })
  await flushPromises()
  const search = wrapper.find('#add-packages-search')
  const pick = async (name: string) => {
    await search.setValue(name)
    await vi.advanceTimersByTimeAsync(320)
    await flushPromises()
    await wrapper.findAll('.package-search__option').find((option) => option.find('.package-search__option-name').text() === name)!.trigger('click')
  }
  const confirm = () => wrapper.findAll('button').find((button) => button.text() === 'Confirm')!
  return { wrapper, search, pick, confirm }
}

describe('the add-packages dialog', () => {
  it('starts with every installed catalogue package chosen and nothing to send', async () => {
    const { wrapper, confirm } = await openDialog(['gdal', 'python', 'rasterio'])
    expect(wrapper.findAll('.selected-package-chip__name').map((chip) => chip.text())).toEqual(['gdal', 'rasterio'])
    expect(confirm().attributes('disabled')).toBeDefined()
  })

  it('never lists a result the core marks unconfirmed', async () => {
    const { wrapper, search } = await openDialog([])
    await search.setValue('pkg')
    await vi.advanceTimersByTimeAsync(320)
    await flushPromises()
    const listed = wrapper.findAll('.package-search__option-name').map((name) => name.text())
    expect([listed.length, listed.includes('pkgghost')]).toEqual([70, false])
  })

  it('refuses the 65th package to install', async () => {
    const { wrapper, pick, confirm } = await openDialog([])
    for (const pkg of many.slice(0, 64)) await pick(pkg.name)
    expect([wrapper.find('.form-error').exists(), confirm().attributes('disabled')]).toEqual([false, undefined])
    await pick(many[64].name)
    expect(wrapper.find('.form-error').text()).toBe('Too many packages in one request')
    expect(wrapper.findAll('.selected-package-chip')).toHaveLength(64)
  })

  it('counts dropped installed packages against the 64 changes', async () => {
    const { wrapper, pick, confirm } = await openDialog(['gdal', 'rasterio'])
    for (const pkg of many.slice(0, 62)) await pick(pkg.name)
    const removeChip = (name: string) => wrapper.findAll('.selected-package-chip')
      .find((chip) => chip.find('.selected-package-chip__name').text() === name)!.find('button').trigger('click')
    await removeChip('gdal')
    await removeChip('rasterio')
    expect(confirm().attributes('disabled')).toBeUndefined()
    await pick(many[62].name)
    expect(confirm().attributes('disabled')).toBeDefined()
  })
})

describe('the add-packages dialog in the preview', () => {
  it('starts from the sample environment and hands over a preview job for what changed', async () => {
    // The removal question is a dialog of the window's stack.
    const host = mount(DialogHost, { attachTo: document.body })
    const wrapper = mount(AddPackages, { props: { volumeName: 'Macintosh HD', envName: 'climate' }, attachTo: document.body })
    await flushPromises()
    const chips = () => wrapper.findAll('.selected-package-chip')
    expect(chips().map((chip) => chip.find('.selected-package-chip__name').text())).toEqual(['netcdf4', 'xarray'])
    await chips()[0].find('button').trigger('click')
    await wrapper.findAll('button').find((button) => button.text() === 'Confirm')!.trigger('click')
    await flushPromises()
    // The removal is asked about first.
    expect(wrapper.emitted('close')).toBeUndefined()
    ;(document.querySelector('.confirm-modal .confirm-modal__btn--danger') as HTMLButtonElement).click()
    await flushPromises()
    expect(wrapper.emitted('close')).toEqual([[
      { taskId: expect.stringMatching(/^preview-install-\d+$/), envName: 'climate', packages: [], removed: ['netcdf4'] },
    ]])
    wrapper.unmount()
    host.unmount()
  })
})
