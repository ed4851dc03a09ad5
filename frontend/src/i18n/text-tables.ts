import { shallowReactive } from 'vue'
import type { zhCN as catalogueZhCN } from './catalogue/zh-CN'
import { FALLBACK_LANGUAGE, isLanguageCode, LANGUAGE_CODES, WELCOME_LANGUAGE, type LanguageCode } from './languages'
import { enUS as welcomeEnUS } from './welcome/en-US'

/** The shape of a reference record with every text widened to string. */
type TextShape<T> = T extends string ? string : T extends readonly (infer E)[] ? TextShape<E>[] : { [K in keyof T]: TextShape<T[K]> }

export type TextCatalogue = TextShape<typeof catalogueZhCN>
export type WelcomeTable = TextShape<typeof welcomeEnUS>

// A language's texts are a module of their own, fetched when the page first needs that language:
// the page carries only the languages it shows. Each language has one record from the start that
// its texts fill on arrival, so a view holding it sees them appear (its reads are reactive). The
// welcome flow's own language is part of the page, as the first run always shows it.
const catalogueModules = import.meta.glob<Record<string, TextCatalogue>>('./catalogue/*.ts')
const welcomeModules = import.meta.glob<Record<string, WelcomeTable>>(['./welcome/*.ts', '!./welcome/en-US.ts'])

function emptyRecords<T extends object>(): Record<LanguageCode, T> {
  return Object.fromEntries(LANGUAGE_CODES.map((code) => [code, shallowReactive({})])) as Record<LanguageCode, T>
}

/** Every language's texts, filled as each language arrives (see `loadLanguage`). */
export const MAIN_CATALOGUE: Record<LanguageCode, TextCatalogue> = emptyRecords()

export const WELCOME_TABLE: Record<LanguageCode, WelcomeTable> = emptyRecords()
Object.assign(WELCOME_TABLE[WELCOME_LANGUAGE], welcomeEnUS)

const arrivals = new Map<LanguageCode, Promise<void>>()

/** A module's one record, exported under the code's name without the dash ("enUS"). */
async function fill<T extends object>(record: T, load: (() => Promise<Record<string, T>>) | undefined, code: LanguageCode): Promise<void> {
  if (!load) return
  const module = await load()
  Object.assign(record, module[code.replace('-', '')])
}

/** Fetches a language's catalogue and welcome table once; later calls share the first. A failed
 * fetch (a page going away mid-load) is tried again by the next call. */
export function loadLanguage(code: LanguageCode): Promise<void> {
  let arrival = arrivals.get(code)
  if (!arrival) {
    arrival = Promise.all([
      fill(MAIN_CATALOGUE[code], catalogueModules[`./catalogue/${code}.ts`], code),
      fill(WELCOME_TABLE[code], welcomeModules[`./welcome/${code}.ts`], code),
    ]).then(
      () => undefined,
      (error: unknown) => {
        arrivals.delete(code)
        throw error
      },
    )
    arrivals.set(code, arrival)
  }
  return arrival
}

/** Starts fetching a language for a view that shows it, unless it is on its way or there. */
function requestLanguage(code: LanguageCode): void {
  if (arrivals.has(code)) return
  loadLanguage(code).catch((error: unknown) => console.warn(`[i18n] the texts of ${code} did not arrive:`, error))
}

/** Fetches the languages a language menu offers while it is open, so that a choice shows at once. */
export function prefetchLanguages(codes: readonly LanguageCode[]): void {
  for (const code of codes) requestLanguage(code)
}

/** A language's catalogue; one that has not arrived yet is fetched and fills the record given. */
export function catalogueFor(code?: string | null): TextCatalogue {
  const language = isLanguageCode(code) ? code : FALLBACK_LANGUAGE
  requestLanguage(language)
  return MAIN_CATALOGUE[language]
}

export function welcomeTableFor(code?: string | null): WelcomeTable {
  const language = isLanguageCode(code) ? code : WELCOME_LANGUAGE
  requestLanguage(language)
  return WELCOME_TABLE[language]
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
