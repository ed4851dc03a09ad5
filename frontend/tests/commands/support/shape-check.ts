import ts from 'typescript'
import { withoutOptional, type CommandList, type Shape } from './command-list'

/**
 * Which way a value goes: what the page sends must hold every field the core requires; what the
 * page reads, and what a stand-in answers, may leave fields out but never add one.
 */
export type Direction = 'sent' | 'answered'

/** The faults of a script type against the core's shape, each as "where: what". */
export function shapeFaults(checker: ts.TypeChecker, list: CommandList, type: ts.Type, shape: Shape, where: string, direction: Direction): string[] {
  const faults: string[] = []
  const compared = new Set<string>()

  const visit = (current: ts.Type, shape: Shape, path: string) => {
    const declared = withoutOptional(shape)
    if (typeof declared !== 'object' || 'enum' in declared || 'map' in declared) return
    const value = checker.getNonNullableType(current)
    if (value.flags & ts.TypeFlags.Never) return
    if (value.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) {
      if (direction === 'sent') faults.push(`${path}: sent untyped, so its fields go unchecked`)
      return
    }
    if (value.isUnion()) {
      for (const member of value.types) visit(member, shape, path)
      return
    }
    if ('array' in declared) {
      if (!checker.isArrayType(value) && !checker.isTupleType(value)) {
        faults.push(`${path}: the core declares a list`)
        return
      }
      for (const element of checker.getTypeArguments(value as ts.TypeReference)) visit(element, declared.array, `${path}[]`)
      return
    }
    const fields = list.records[declared.record]?.fields ?? []
    if (!(value.flags & ts.TypeFlags.Object)) {
      faults.push(`${path}: the core declares the record ${declared.record}`)
      return
    }
    const seen = `${checker.typeToString(value)}|${declared.record}`
    if (compared.has(seen)) return
    compared.add(seen)
    const properties = checker.getPropertiesOfType(value)
    for (const property of properties) {
      const field = fields.find((candidate) => candidate.key === property.name)
      if (!field) {
        faults.push(`${path}.${property.name}: ${declared.record} declares no such field`)
        continue
      }
      const declaration = property.valueDeclaration ?? property.declarations?.[0]
      if (declaration) visit(checker.getTypeOfSymbolAtLocation(property, declaration), field.shape, `${path}.${property.name}`)
    }
    if (direction === 'sent') {
      for (const field of fields) {
        if (field.required && !properties.some((property) => property.name === field.key)) {
          faults.push(`${path}: ${declared.record} requires ${field.key}`)
        }
      }
    }
  }

  visit(type, shape, where)
  return faults
}
