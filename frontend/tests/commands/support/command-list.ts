import { readFileSync } from 'node:fs'

/** The JSON of a value as the core declares it (see json_shape in src/support/json_record.hpp). */
export type Shape = BareShape | { optional: Shape }
export type BareShape = string | { array: Shape } | { map: Shape } | { record: string } | { enum: string }

export interface FieldInfo {
  key: string
  shape: Shape
  required: boolean
}

export interface CommandInfo {
  name: string
  /** By the key the page sends it under. */
  arguments: Record<string, Shape>
  answer: Shape
}

export interface CommandList {
  commands: CommandInfo[]
  records: Record<string, { fields?: FieldInfo[]; values?: string[] }>
}

/** The list the C++ build writes from the bridge's command table. */
export function readCommandList(): CommandList {
  const path = process.env.TESSELLAR_COMMAND_LIST
  if (!path) throw new Error('TESSELLAR_COMMAND_LIST names the command list the C++ build writes (ctest sets it)')
  return JSON.parse(readFileSync(path, 'utf8')) as CommandList
}

export function withoutOptional(shape: Shape): BareShape {
  return typeof shape === 'object' && 'optional' in shape ? withoutOptional(shape.optional) : shape
}
