// The data table's rules: column layout, cell texts, row identity and sorting.

export type SortOrder = 'asc' | 'desc'
export type Align = 'left' | 'center' | 'right'
export type CssLength = number | string

export type TableRow = Record<string, unknown>

export interface TableColumn<Row = TableRow> {
  key: string
  label: string
  align?: Align
  width?: CssLength
  minWidth?: CssLength
  maxWidth?: CssLength
  wrap?: boolean
  sortable?: boolean
  sortValue?: (row: Row) => unknown
  cellClass?: string
  /** Accepted and ignored. */
  type?: string
}

export type RowKey<Row = TableRow> = string | ((row: Row, index: number) => string | number)

function cssLength(value: CssLength): string {
  return typeof value === 'number' ? `${value}px` : value
}

export function headerAlign(column: TableColumn<never>, index: number): Align {
  return column.align ?? (index === 0 ? 'left' : 'center')
}

export function bodyAlign(column: TableColumn<never>, index: number): Align {
  return column.align ?? (index === 0 ? 'left' : 'right')
}

export function columnWidth(column: TableColumn<never>, widths?: Record<string, CssLength>): CssLength | undefined {
  return column.width ?? widths?.[column.key]
}

export function columnWraps(column: TableColumn<never>, fit: boolean): boolean {
  if (column.wrap === false) return false
  return column.wrap === true || fit
}

export function isClamped(column: TableColumn<never>, width: CssLength | undefined, fit: boolean): boolean {
  if (columnWraps(column, fit)) return false
  return width !== undefined || column.maxWidth !== undefined
}

const WRAPPING = { whiteSpace: 'normal', wordBreak: 'break-word', overflowWrap: 'anywhere' } as const
const ONE_LINE = { whiteSpace: 'nowrap' } as const
const ELLIPSIS = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const

/** The style of a column's header and body cells. */
export function cellStyle(column: TableColumn<never>, width: CssLength | undefined, fit: boolean): Record<string, string> {
  const wraps = columnWraps(column, fit)
  const style: Record<string, string> = {}
  if (width !== undefined) {
    const length = cssLength(width)
    style.width = length
    if (fit && typeof width === 'string' && width.trim().endsWith('%')) {
      style.minWidth = '0'
      style.maxWidth = length
    } else {
      style.minWidth = length
      style.maxWidth = length
    }
    Object.assign(style, wraps ? WRAPPING : ELLIPSIS)
  } else {
    Object.assign(style, wraps ? WRAPPING : ONE_LINE)
  }
  if (column.minWidth !== undefined) style.minWidth = cssLength(column.minWidth)
  if (column.maxWidth !== undefined) {
    style.maxWidth = cssLength(column.maxWidth)
    Object.assign(style, wraps ? WRAPPING : ELLIPSIS)
  }
  return style
}

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === ''
}

/** An empty cell shows `emptyText`, but the first cell stays blank when another cell of the row holds a value. */
export function cellText(row: TableRow, columns: readonly TableColumn<never>[], index: number, emptyText: string): string {
  const value = row[columns[index].key]
  if (!isEmpty(value)) return String(value)
  if (index === 0 && columns.slice(1).some((column) => !isEmpty(row[column.key]))) return ''
  return emptyText
}

export function rowIdentity<Row extends TableRow>(row: Row, index: number, rowKey?: RowKey<Row>): string | number {
  if (typeof rowKey === 'function') return rowKey(row, index)
  if (typeof rowKey === 'string') {
    const value = row[rowKey]
    return value === undefined || value === null ? index : String(value)
  }
  return index
}

type SortValue = { missing: true } | { missing: false; value: number | string }

export function normalizeSortValue(value: unknown): SortValue {
  if (value === null || value === undefined || value === '') return { missing: true }
  if (typeof value === 'number') return { missing: false, value }
  if (typeof value === 'string') {
    const number = Number(value)
    if (value.trim() !== '' && !Number.isNaN(number)) return { missing: false, value: number }
    return { missing: false, value: value.toLowerCase() }
  }
  return { missing: false, value: String(value) }
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

function comparePresent(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0
  return collator.compare(String(a), String(b))
}

/** Missing values go last in both orders; "desc" reverses only the present values. */
export function compareSortValues(a: SortValue, b: SortValue, order: SortOrder): number {
  if (a.missing || b.missing) return a.missing === b.missing ? 0 : a.missing ? 1 : -1
  const result = comparePresent(a.value, b.value)
  return order === 'desc' ? -result : result
}

/** A sorted copy, ties in their given order; the given order when nothing sortable is chosen. */
export function sortRows<Row extends TableRow>(
  rows: readonly Row[],
  columns: readonly TableColumn<Row>[],
  key: string | null | undefined,
  order: SortOrder | null | undefined,
): Row[] {
  const column = columns.find((candidate) => candidate.key === key)
  if (!key || !order || !column || column.sortable !== true) return [...rows]
  const valueOf = (row: Row) => normalizeSortValue(column.sortValue ? column.sortValue(row) : row[column.key])
  return rows
    .map((row, index) => ({ row, index, value: valueOf(row) }))
    .sort((a, b) => compareSortValues(a.value, b.value, order) || a.index - b.index)
    .map((entry) => entry.row)
}

/** After a click on a sortable header: a new column starts ascending, the sort column flips. */
export function nextSort(currentKey: string | null | undefined, currentOrder: SortOrder | null | undefined, clicked: string): { key: string; order: SortOrder } {
  if (clicked !== currentKey) return { key: clicked, order: 'asc' }
  return { key: clicked, order: currentOrder === 'asc' ? 'desc' : 'asc' }
}
