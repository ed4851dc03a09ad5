import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import DataTable from '../../../../src/views/widgets/table.vue'
import type { TableColumn } from '../../../../src/widgets/table-rules'

type Row = { name: string; size?: number }
const ROWS: Row[] = [{ name: 'numpy', size: 20 }, { name: 'gdal', size: 30 }, { name: 'tiny', size: 10 }]
const COLUMNS: TableColumn[] = [
  { key: 'name', label: 'Package', sortable: true },
  { key: 'size', label: 'Size', sortable: true },
  { key: 'note', label: 'Note' },
]

function table(props: Record<string, unknown> = {}) {
  const wrapper = mount(DataTable, { props: { columns: COLUMNS, rows: ROWS, rowKey: 'name', ...props } })
  const shown = () => wrapper.findAll('tbody tr td:first-child').map((cell) => cell.text())
  const clickHeader = (label: string) => wrapper.findAll('th button').find((button) => button.text() === label)!.trigger('click')
  return { wrapper, shown, clickHeader }
}

describe('the table’s sort state', () => {
  it('sorts by itself when nobody controls it, from the default key', async () => {
    const { wrapper, shown, clickHeader } = table({ defaultSortKey: 'size' })
    expect(shown()).toEqual(['tiny', 'numpy', 'gdal'])
    await clickHeader('Size')
    expect(shown()).toEqual(['gdal', 'numpy', 'tiny'])
    expect(wrapper.emitted('sortChange')).toEqual([[{ key: 'size', order: 'desc' }]])
    expect(wrapper.emitted('update:sortKey')).toBeUndefined()
    // A new default resets the kept state.
    await wrapper.setProps({ defaultSortKey: 'name', defaultSortOrder: 'desc' })
    expect(shown()).toEqual(['tiny', 'numpy', 'gdal'])
  })

  it.each([
    ['key and order', { sortKey: 'size', sortOrder: 'asc' }, 'Size', [['size']], [['desc']], ['tiny', 'numpy', 'gdal']],
    ['the key only', { sortKey: 'size' }, 'Package', [['name']], undefined, ['tiny', 'numpy', 'gdal']],
    ['the order only', { sortOrder: 'desc' }, 'Package', undefined, [['asc']], ['tiny', 'numpy', 'gdal']],
  ])('reports what the parent controls (%s) and shows the sort the parent gives', async (_case, controlled, header, keys, orders, shownAfter) => {
    const { wrapper, shown, clickHeader } = table(controlled)
    await clickHeader(header)
    expect(wrapper.emitted('update:sortKey')).toEqual(keys)
    expect(wrapper.emitted('update:sortOrder')).toEqual(orders)
    expect(shown()).toEqual(shownAfter)
  })

  it('follows the parent once it takes the reported sort', async () => {
    const { wrapper, shown, clickHeader } = table({ sortKey: 'size', sortOrder: 'asc' })
    expect(shown()).toEqual(['tiny', 'numpy', 'gdal'])
    await clickHeader('Size')
    await wrapper.setProps({ sortOrder: 'desc' })
    expect(shown()).toEqual(['gdal', 'numpy', 'tiny'])
    // A defaults change never overrides a controlled sort.
    await wrapper.setProps({ defaultSortKey: 'name' })
    expect(shown()).toEqual(['gdal', 'numpy', 'tiny'])
  })

  it('reports a row click by its place in the shown order', async () => {
    const { wrapper } = table({ defaultSortKey: 'size' })
    await wrapper.findAll('tbody tr')[0].trigger('click')
    expect(wrapper.emitted('row-click')).toEqual([[{ row: ROWS[2], index: 0 }]])
  })

  it('offers no sort on a column that is not sortable', () => {
    const { wrapper } = table()
    expect(wrapper.findAll('th')[2].find('button').exists()).toBe(false)
    expect(wrapper.findAll('th')[2].attributes('aria-sort')).toBeUndefined()
  })
})
