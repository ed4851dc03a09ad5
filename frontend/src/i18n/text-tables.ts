import { enUS as catalogueEnUS } from './catalogue/en-US'
import { esES as catalogueEsES } from './catalogue/es-ES'
import { frFR as catalogueFrFR } from './catalogue/fr-FR'
import { zhCN as catalogueZhCN } from './catalogue/zh-CN'
import { zhHK as catalogueZhHK } from './catalogue/zh-HK'
import { FALLBACK_LANGUAGE, isLanguageCode, WELCOME_LANGUAGE, type LanguageCode } from './languages'
import { enUS as welcomeEnUS } from './welcome/en-US'
import { esES as welcomeEsES } from './welcome/es-ES'
import { frFR as welcomeFrFR } from './welcome/fr-FR'
import { zhCN as welcomeZhCN } from './welcome/zh-CN'
import { zhHK as welcomeZhHK } from './welcome/zh-HK'

/** The shape of a reference record with every text widened to string. */
type TextShape<T> = T extends string ? string : T extends readonly (infer E)[] ? TextShape<E>[] : { [K in keyof T]: TextShape<T[K]> }

export type TextCatalogue = TextShape<typeof catalogueZhCN>
export type WelcomeTable = TextShape<typeof welcomeEnUS>

export const MAIN_CATALOGUE: Record<LanguageCode, TextCatalogue> = {
  'zh-CN': catalogueZhCN,
  'en-US': catalogueEnUS,
  'zh-HK': catalogueZhHK,
  'es-ES': catalogueEsES,
  'fr-FR': catalogueFrFR,
}

export const WELCOME_TABLE: Record<LanguageCode, WelcomeTable> = {
  'zh-CN': welcomeZhCN,
  'en-US': welcomeEnUS,
  'zh-HK': welcomeZhHK,
  'es-ES': welcomeEsES,
  'fr-FR': welcomeFrFR,
}

export function catalogueFor(code?: string | null): TextCatalogue {
  return MAIN_CATALOGUE[isLanguageCode(code) ? code : FALLBACK_LANGUAGE]
}

export function welcomeTableFor(code?: string | null): WelcomeTable {
  return WELCOME_TABLE[isLanguageCode(code) ? code : WELCOME_LANGUAGE]
}

/** Splits "group.key", "list[3].title" into its steps. */
export function keyPathSteps(path: string): (string | number)[] {
  const steps: (string | number)[] = []
  for (const part of path.split('.')) {
    const match = /^([^[\]]*)((?:\[\d+\])*)$/.exec(part)
    if (!match) return []
    if (match[1] !== '') steps.push(match[1])
    for (const index of match[2].matchAll(/\[(\d+)\]/g)) steps.push(Number(index[1]))
  }
  return steps
}

/** Reads a text by key path with a guard at every step; anything missing gives undefined. */
export function textAt(record: unknown, path: string): string | undefined {
  let node: unknown = record
  for (const step of keyPathSteps(path)) {
    if (node === null || typeof node !== 'object') return undefined
    if (typeof step === 'number' ? !Array.isArray(node) : Array.isArray(node)) return undefined
    node = (node as Record<string | number, unknown>)[step]
  }
  return typeof node === 'string' ? node : undefined
}

/** Every key path that leads to a text, in record order. */
export function textKeyPaths(record: unknown, prefix = ''): string[] {
  if (typeof record === 'string') return [prefix]
  if (Array.isArray(record)) return record.flatMap((item, index) => textKeyPaths(item, `${prefix}[${index}]`))
  if (record && typeof record === 'object') {
    return Object.entries(record).flatMap(([key, value]) => textKeyPaths(value, prefix ? `${prefix}.${key}` : key))
  }
  return []
}

/**
 * Fills named placeholders ("{name}"): each value replaces the first occurrence only,
 * except those listed in `everyOccurrence` ("{taskName}" by default). Unknown ones stay.
 */
export function fillPlaceholders(
  template: string,
  values: Record<string, string | number>,
  everyOccurrence: readonly string[] = ['taskName'],
): string {
  let text = template
  for (const [name, value] of Object.entries(values)) {
    const token = `{${name}}`
    const replacement = String(value)
    text = everyOccurrence.includes(name) ? text.split(token).join(replacement) : text.replace(token, () => replacement)
  }
  return text
}
