import { readdirSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import ts from 'typescript'

const root = resolve(__dirname, '../../..')

function scriptsUnder(folder: string): string[] {
  return readdirSync(join(root, folder), { recursive: true, encoding: 'utf8' })
    .filter((name) => name.endsWith('.ts') && !name.endsWith('.d.ts'))
    .map((name) => join(root, folder, name))
}

/** A place in the page's sources, as "file:line". */
export function placeOf(node: ts.Node): string {
  const source = node.getSourceFile()
  return `${relative(root, source.fileName)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`
}

function each(node: ts.Node, visit: (node: ts.Node) => void) {
  visit(node)
  node.forEachChild((child) => each(child, visit))
}

function nameOf(name: ts.PropertyName): string | undefined {
  return ts.isIdentifier(name) || ts.isStringLiteral(name) ? name.text : undefined
}

function objectOf(checker: ts.TypeChecker, node: ts.Node): ts.ObjectLiteralExpression | undefined {
  if (ts.isObjectLiteralExpression(node)) return node
  let symbol = ts.isShorthandPropertyAssignment(node) ? checker.getShorthandAssignmentValueSymbol(node) : checker.getSymbolAtLocation(node)
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol)
  const declaration = symbol?.valueDeclaration
  return declaration && ts.isVariableDeclaration(declaration) && declaration.initializer && ts.isObjectLiteralExpression(declaration.initializer)
    ? declaration.initializer
    : undefined
}

/** A call of a bridge client method, with the answer type the page reads it as (`callCommand<T>`). */
export interface BridgeCall {
  method: string
  call: ts.CallExpression
  answer?: ts.Type
}

/** What a stand-in (the preview, the mock shell) answers for a command or a page function. */
export interface StandInAnswer {
  name: string
  answer: ts.Type
  node: ts.Node
}

export interface PageSources {
  checker: ts.TypeChecker
  /** Every call of the bridge client in the page, outside the client itself. */
  bridgeCalls: BridgeCall[]
  /** The client methods each api function reaches, by "domain.function". */
  apiMethods: Map<string, string[]>
  /** The preview's own answers, by "domain.function". */
  previewAnswers: StandInAnswer[]
  /** The mock shell's built-in answers, by command. */
  mockAnswers: StandInAnswer[]
  /** Command names the page tests script or look up in the mock shell. */
  scriptedNames: { name: string; node: ts.Node }[]
  /** The values the page tests script, by command. */
  scriptedAnswers: StandInAnswer[]
}

function awaitedReturn(checker: ts.TypeChecker, node: ts.Node): ts.Type | undefined {
  const signature = checker.getTypeAtLocation(node).getCallSignatures()[0]
  if (!signature) return undefined
  const returned = signature.getReturnType()
  return checker.getAwaitedType(returned) ?? returned
}

function findBridgeCalls(checker: ts.TypeChecker, sources: ts.SourceFile[]): BridgeCall[] {
  const calls: BridgeCall[] = []
  for (const source of sources) {
    each(source, (node) => {
      if (!ts.isCallExpression(node) || !ts.isPropertyAccessExpression(node.expression)) return
      const target = node.expression.expression
      if (!ts.isIdentifier(target) || target.text !== 'bridgeClient') return
      // callCommand<T>(() => bridgeClient.method(...))
      const wrapper = node.parent.parent
      const typed = wrapper && ts.isCallExpression(wrapper) && ts.isIdentifier(wrapper.expression) && wrapper.expression.text === 'callCommand'
        ? wrapper.typeArguments?.[0]
        : undefined
      calls.push({ method: node.expression.name.text, call: node, answer: typed && checker.getTypeFromTypeNode(typed) })
    })
  }
  return calls
}

function findApiMethods(checker: ts.TypeChecker, shellApi: ts.ObjectLiteralExpression): Map<string, string[]> {
  const methods = new Map<string, string[]>()
  for (const domain of shellApi.properties) {
    if (!ts.isShorthandPropertyAssignment(domain)) continue
    const object = objectOf(checker, domain)
    for (const entry of object?.properties ?? []) {
      const name = entry.name && nameOf(entry.name)
      if (!name) continue
      const reached: string[] = []
      each(entry, (node) => {
        if (ts.isPropertyAccessExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'bridgeClient') reached.push(node.name.text)
      })
      methods.set(`${domain.name.text}.${name}`, reached)
    }
  }
  return methods
}

// previewApi = { ...shellApi, conda: { ...shellApi.conda, ...previewConda }, … }
function findPreviewAnswers(checker: ts.TypeChecker, previewApi: ts.ObjectLiteralExpression): StandInAnswer[] {
  const answers: StandInAnswer[] = []
  for (const domain of previewApi.properties) {
    if (!ts.isPropertyAssignment(domain) || !ts.isObjectLiteralExpression(domain.initializer)) continue
    for (const spread of domain.initializer.properties) {
      if (!ts.isSpreadAssignment(spread) || !ts.isIdentifier(spread.expression)) continue
      for (const entry of objectOf(checker, spread.expression)?.properties ?? []) {
        const name = entry.name && nameOf(entry.name)
        const answer = awaitedReturn(checker, ts.isPropertyAssignment(entry) ? entry.initializer : entry)
        if (name && answer) answers.push({ name: `${nameOf(domain.name)}.${name}`, answer, node: entry })
      }
    }
  }
  return answers
}

function findMockAnswers(checker: ts.TypeChecker, mockShell: ts.SourceFile): StandInAnswer[] {
  const answers: StandInAnswer[] = []
  each(mockShell, (node) => {
    if (!ts.isVariableDeclaration(node) || !ts.isIdentifier(node.name) || node.name.text !== 'answers') return
    if (!node.initializer || !ts.isObjectLiteralExpression(node.initializer)) return
    for (const entry of node.initializer.properties) {
      const name = entry.name && nameOf(entry.name)
      const answer = ts.isPropertyAssignment(entry) ? awaitedReturn(checker, entry.initializer) : undefined
      if (name && answer) answers.push({ name, answer, node: entry })
    }
  })
  return answers
}

// Keys of a Record<string, MockAnswer[]> with the values written there, and the names given to
// callsOf and scriptAnswers.
function findScripted(checker: ts.TypeChecker, tests: ts.SourceFile[]): Pick<PageSources, 'scriptedNames' | 'scriptedAnswers'> {
  const names: { name: string; node: ts.Node }[] = []
  const values: StandInAnswer[] = []
  for (const source of tests) {
    each(source, (node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && ['callsOf', 'scriptAnswers'].includes(node.expression.text)) {
        const named = node.arguments[1]
        if (named && ts.isStringLiteral(named)) names.push({ name: named.text, node: named })
      }
      if (ts.isObjectLiteralExpression(node)) {
        const context = checker.getContextualType(node)
        if (!context || checker.typeToString(context) !== 'Record<string, MockAnswer[]>') return
        for (const entry of node.properties) {
          const name = entry.name && nameOf(entry.name)
          if (name) names.push({ name, node: entry })
          if (!name || !ts.isPropertyAssignment(entry) || !ts.isArrayLiteralExpression(entry.initializer)) continue
          for (const answer of entry.initializer.elements) {
            const value = ts.isObjectLiteralExpression(answer) && answer.properties.find((p) => p.name && nameOf(p.name) === 'value')
            if (value && ts.isPropertyAssignment(value)) values.push({ name, answer: checker.getTypeAtLocation(value.initializer), node: value })
          }
        }
      }
    })
  }
  return { scriptedNames: names, scriptedAnswers: values }
}

/** Reads the page's sources, its page tests and their mock shell with the type checker. */
export function readPageSources(): PageSources {
  const config = ts.readConfigFile(join(root, 'tsconfig.json'), ts.sys.readFile)
  const { options } = ts.parseJsonConfigFileContent(config.config, ts.sys, root)
  const pageFiles = scriptsUnder('src')
  const testFiles = scriptsUnder('tests/browser')
  const program = ts.createProgram([...pageFiles, ...testFiles], { ...options, noEmit: true })
  const checker = program.getTypeChecker()
  const source = (path: string) => program.getSourceFile(join(root, path))!
  const page = pageFiles.map((file) => program.getSourceFile(file)!).filter((file) => !file.fileName.endsWith('bridge/bridge-client.ts'))
  const exported = (file: ts.SourceFile, name: string) => {
    let found: ts.ObjectLiteralExpression | undefined
    each(file, (node) => {
      if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.name.text === name && node.initializer) found = objectOf(checker, node.initializer)
    })
    if (!found) throw new Error(`${file.fileName} no longer declares ${name} as an object`)
    return found
  }
  return {
    checker,
    bridgeCalls: findBridgeCalls(checker, page),
    apiMethods: findApiMethods(checker, exported(source('src/api/shell.ts'), 'shellApi')),
    previewAnswers: findPreviewAnswers(checker, exported(source('src/api/preview/index.ts'), 'previewApi')),
    mockAnswers: findMockAnswers(checker, source('tests/browser/support/mock-shell.ts')),
    ...findScripted(checker, testFiles.map((file) => program.getSourceFile(file)!)),
  }
}
