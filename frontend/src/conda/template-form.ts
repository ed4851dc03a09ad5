// The template editor's rules: what its fields hold, which errors they show, and what a save sends.
// Lengths are UTF-16 units, as the web view counts text; the core's own limits are the same.
import type { GeoPackageInfo, TemplateListItem } from '../api'
import { isSafePackageName } from '../api/geo-catalogue'

export const TEMPLATE_NAME_MAX = 10
export const TEMPLATE_DESC_MAX = 50
export const TEMPLATE_PYTHON_VERSIONS = ['3.10', '3.11', '3.12'] as const
export const DEFAULT_TEMPLATE_PYTHON = '3.11'

/** What typing or pasting leaves in a field of this limit. */
export function keepWithin(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit) : text
}

/** The text key of a field's error, shown once the field was left; null when it is fine. */
export type FieldProblem = 'required' | 'tooLong' | null

export function fieldProblem(value: string, limit: number): FieldProblem {
  const trimmed = value.trim()
  if (trimmed === '') return 'required'
  return trimmed.length > limit ? 'tooLong' : null
}

export interface TemplateForm {
  name: string
  description: string
  pythonVersion: string
  selected: readonly GeoPackageInfo[]
}

export function isTemplateFormValid(form: TemplateForm): boolean {
  return fieldProblem(form.name, TEMPLATE_NAME_MAX) === null
    && fieldProblem(form.description, TEMPLATE_DESC_MAX) === null
    && form.selected.length > 0
}

/** A stored version the editor does not offer opens as the default. */
export function offeredPythonVersion(value: unknown): string {
  const trimmed = typeof value === 'string' ? value.trim() : ''
  return (TEMPLATE_PYTHON_VERSIONS as readonly string[]).includes(trimmed) ? trimmed : DEFAULT_TEMPLATE_PYTHON
}

/** The form of an edited template, shown as stored even where it breaks the typing limits. */
export function formOfTemplate(template: Partial<TemplateListItem> | null | undefined): TemplateForm {
  return {
    name: typeof template?.name === 'string' ? template.name : '',
    description: typeof template?.description === 'string' ? template.description : '',
    pythonVersion: offeredPythonVersion(template?.pythonVersion),
    selected: Array.isArray(template?.packages) ? [...template.packages] : [],
  }
}

export interface TemplatePayload {
  name: string
  description: string
  pythonVersion: string
  packageNames: string[]
  packages: Pick<GeoPackageInfo, 'name' | 'categoryId' | 'sizeMb' | 'sizeBytes' | 'license'>[]
}

export function templatePayload(form: TemplateForm): TemplatePayload {
  return {
    name: form.name.trim(),
    description: form.description.trim(),
    pythonVersion: form.pythonVersion,
    packageNames: form.selected.map((pkg) => pkg.name),
    packages: form.selected.map(({ name, categoryId, sizeMb, sizeBytes, license }) => ({ name, categoryId, sizeMb, sizeBytes, license })),
  }
}

/** A result can be picked when its name is safe and the core did not mark it unknown. */
export function isPickable(result: Pick<GeoPackageInfo, 'name'> & { confirmed?: boolean }): boolean {
  return isSafePackageName(result.name.trim()) && result.confirmed !== false
}

/** The selection after a pick: the trimmed name once, at the end. */
export function withPicked(selected: readonly GeoPackageInfo[], picked: GeoPackageInfo): GeoPackageInfo[] {
  const name = picked.name.trim()
  if (selected.some((pkg) => pkg.name === name)) return [...selected]
  return [...selected, { ...picked, name }]
}
