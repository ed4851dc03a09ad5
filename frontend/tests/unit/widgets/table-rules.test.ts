// @vitest-environment node
import { describe, expect, it } from 'vitest'
import {
  bodyAlign,
  cellStyle,
  cellText,
  headerAlign,
  isClamped,
  nextSort,
  rowIdentity,
  sortRows,
  type SortOrder,
  type TableColumn,
} from '../../../src/widgets/table-rules'

type Row = { id: string; value?: unknown; size?: number }
const column = (extra: Partial<TableColumn<Row>> = {}): TableColumn<Row> => ({ key: 'value', label: 'Value', sortable: true, ...extra })
const rows = (...values: unknown[]): Row[] => values.map((value, index) => ({ id: `r${index}`, value }))
const order = (sorted: Row[]) => sorted.map((row) => row.value)

describe('sorting', () => {
  it.each<[string, unknown[], SortOrder, unknown[]]>([
    ['numbers numerically', [10, 9, 100], 'asc', [9, 10, 100]],
    ['numeric texts as numbers', ['10', '9', ' 2 '], 'asc', [' 2 ', '9', '10']],
    ['texts by their embedded number', ['env10', 'env9', 'env1'], 'asc', ['env1', 'env9', 'env10']],
    ['missing values last ascending', [null, 3, '', 1, undefined], 'asc', [1, 3, null, '', undefined]],
    ['missing values last descending too', [null, 3, '', 1], 'desc', [3, 1, null, '']],
    ['−1 as a number, first ascending', [5, -1, 0], 'asc', [-1, 0, 5]],
    ['texts that differ in case as ties, in given order', ['Geo', 'geo', 'GEO'], 'asc', ['Geo', 'geo', 'GEO']],
    ['ties in given order descending too', ['b', 'A', 'a'], 'desc', ['b', 'A', 'a']],
    ['accents ignored', ['é', 'e', 'f'], 'asc', ['é', 'e', 'f']],
  ])('compares %s', (_case, values, sortOrder, expected) => {
    expect(order(sortRows(rows(...values), [column()], 'value', sortOrder))).toEqual(expected)
  })

  it('sorts on the column’s sort value, so a size of −1 for missing sizes comes first', () => {
    const sizes: Row[] = [{ id: 'a', size: 30 }, { id: 'b' }, { id: 'c', size: 10 }]
    const size = column({ key: 'size', sortValue: (row) => (typeof row.size === 'number' ? row.size : -1) })
    expect(sortRows(sizes, [size], 'size', 'asc').map((row) => row.id)).toEqual(['b', 'c', 'a'])
    // Without the sort value the missing size is missing: last in both orders.
    expect(sortRows(sizes, [column({ key: 'size' })], 'size', 'desc').map((row) => row.id)).toEqual(['a', 'c', 'b'])
  })

  it.each<[string, TableColumn<Row>[], string | null, SortOrder | null]>([
    ['no key', [column()], null, 'asc'],
    ['no order', [column()], 'value', null],
    ['a key naming no column', [column()], 'other', 'asc'],
    ['a column that is not sortable', [column({ sortable: undefined })], 'value', 'asc'],
  ])('keeps the given order with %s, as a copy', (_case, columns, key, sortOrder) => {
    const given = rows(3, 1, 2)
    const shown = sortRows(given, columns, key, sortOrder)
    expect(order(shown)).toEqual([3, 1, 2])
    expect(shown).not.toBe(given)
  })

  it('never changes the given list', () => {
    const given = rows(3, 1, 2)
    sortRows(given, [column()], 'value', 'asc')
    expect(order(given)).toEqual([3, 1, 2])
  })

  it('goes asc, desc, asc on one header and starts a new header at asc', () => {
    const first = nextSort(null, null, 'size')
    const second = nextSort(first.key, first.order, 'size')
    const third = nextSort(second.key, second.order, 'size')
    expect([first, second, third].map((sort) => sort.order)).toEqual(['asc', 'desc', 'asc'])
    expect(nextSort('size', 'desc', 'name')).toEqual({ key: 'name', order: 'asc' })
  })
})

describe('layout', () => {
  it.each([
    ['a percentage in a fitting table shrinks to 0 but not past it', { key: 'a', label: '', width: '32%' }, true, { width: '32%', minWidth: '0', maxWidth: '32%' }],
    ['pixels in a fitting table hold', { key: 'a', label: '', width: 120 }, true, { width: '120px', minWidth: '120px', maxWidth: '120px' }],
    ['a percentage outside a fitting table holds', { key: 'a', label: '', width: '32%' }, false, { width: '32%', minWidth: '32%', maxWidth: '32%' }],
    ['no width: automatic', { key: 'a', label: '' }, false, { whiteSpace: 'nowrap' }],
    ['a minimum alone', { key: 'a', label: '', minWidth: 100 }, false, { whiteSpace: 'nowrap', minWidth: '100px' }],
  ])('sizes cells: %s', (_case, definition, fit, expected) => {
    expect(cellStyle(definition, 'width' in definition ? definition.width : undefined, fit)).toMatchObject(expected)
  })

  it.each([
    ['wrap false with a width', { wrap: false, width: 40 }, false, true],
    ['wrap false without width or maximum', { wrap: false }, false, false],
    ['a wrapping column, never', { wrap: true, width: 40 }, false, false],
    ['any column of a fitting table wraps unless wrap is false', { width: 40 }, true, false],
    ['an unspecified column with a maximum', { maxWidth: 80 }, false, true],
  ])('clamps %s', (_case, extra, fit, expected) => {
    const definition = { key: 'a', label: '', ...extra } as TableColumn<never>
    expect(isClamped(definition, definition.width, fit)).toBe(expected)
  })

  it('aligns headers centred and bodies right after the first column, unless told', () => {
    const plain = { key: 'a', label: '' }
    expect([headerAlign(plain, 0), headerAlign(plain, 1), bodyAlign(plain, 0), bodyAlign(plain, 1)]).toEqual(['left', 'center', 'left', 'right'])
    expect(bodyAlign({ ...plain, align: 'center' }, 2)).toBe('center')
  })
})

describe('cells and rows', () => {
  const columns = [{ key: 'principal', label: '' }, { key: 'kind', label: '' }, { key: 'role', label: '' }]
  it.each([
    ['a value', { principal: 'ada', kind: 'User', role: 'owner' }, 0, 'ada'],
    ['the empty text for an empty cell', { principal: 'ada', kind: '', role: 'owner' }, 1, '—'],
    ['a blank first cell when another cell has a value', { principal: '', kind: '', role: 'viewer' }, 0, ''],
    ['the empty text in a first cell of an empty row', { principal: null, kind: null, role: null }, 0, '—'],
  ])('shows %s', (_case, row, index, expected) => {
    expect(cellText(row, columns, index, '—')).toBe(expected)
  })

  it.each([
    ['a key function', (row: Row, index: number) => `${row.id}:${index}`, 'r0:0'],
    ['a field name', 'id', 'r0'],
    ['the index when the field is missing', 'missing', 0],
    ['the index without a key', undefined, 0],
  ])('identifies a row by %s', (_case, key, expected) => {
    expect(rowIdentity({ id: 'r0' } as Row, 0, key)).toBe(expected)
  })
})
