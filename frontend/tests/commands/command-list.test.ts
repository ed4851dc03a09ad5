import { beforeAll, describe, expect, it, vi } from 'vitest'
import { bridgeClient } from '../../src/bridge/bridge-client'
import { readCommandList, withoutOptional, type CommandInfo } from './support/command-list'
import { placeOf, readPageSources, type PageSources, type StandInAnswer } from './support/page-sources'
import { shapeFaults } from './support/shape-check'

// The page's side of the bridge against the command list the core declares: the names the page
// calls, the fields it sends and reads, and what its stand-ins (the preview, the mock shell of the
// page tests) answer. A command added or removed on one side only fails here.

const list = readCommandList()
const commands = new Map(list.commands.map((command) => [command.name, command]))

interface ClientMethod {
  command: string
  /** The argument object's keys, each with the position of the method's value sent under it. */
  keys: [key: string, position: number][]
}

// Each method called with "#0", "#1", … shows its command and where each value goes.
async function readClientMethods(): Promise<Map<string, ClientMethod>> {
  const sent: { cmd: string; args: Record<string, unknown> }[] = []
  vi.stubGlobal('window', {
    __TESSELLAR_IPC__: { invoke: async (cmd: string, args: Record<string, unknown>) => void sent.push({ cmd, args }), listen: () => () => {} },
  })
  const methods = new Map<string, ClientMethod>()
  try {
    for (const [method, call] of Object.entries(bridgeClient as unknown as Record<string, (...values: string[]) => Promise<unknown>>)) {
      await call('#0', '#1', '#2', '#3', '#4')
      const { cmd, args } = sent.pop()!
      methods.set(method, { command: cmd, keys: Object.entries(args).map(([key, value]) => [key, Number(String(value).slice(1))]) })
    }
  } finally {
    vi.unstubAllGlobals()
  }
  return methods
}

const isOptional = (command: CommandInfo, key: string) => withoutOptional(command.arguments[key]!) !== command.arguments[key]

describe('the command list shared by the core and the page', () => {
  let client: Map<string, ClientMethod>
  let page: PageSources
  beforeAll(async () => {
    client = await readClientMethods()
    page = readPageSources()
  })

  const commandOf = (method: string) => commands.get(client.get(method)?.command ?? '')

  it('lists every command the core declares once in the bridge client, with the keys the core reads', () => {
    const faults: string[] = []
    for (const [method, { command: name, keys }] of client) {
      const command = commands.get(name)
      if (!command) {
        faults.push(`${method}: the core declares no command ${name}`)
        continue
      }
      const sent = keys.map(([key]) => key)
      for (const key of sent) if (!(key in command.arguments)) faults.push(`${name}: sends ${key}, which the core does not read`)
      for (const key of Object.keys(command.arguments)) {
        if (!sent.includes(key) && !isOptional(command, key)) faults.push(`${name}: never sends ${key}, which the core requires`)
      }
    }
    const listed = [...client.values()].map(({ command }) => command)
    for (const name of commands.keys()) if (!listed.includes(name)) faults.push(`${name}: the bridge client has no method for it`)
    expect(faults).toEqual([])
  })

  it('reaches every command of the core from a page module', () => {
    const reached = new Set(page.bridgeCalls.map(({ method }) => client.get(method)?.command))
    expect([...commands.keys()].filter((name) => !reached.has(name))).toEqual([])
  })

  it('sends the fields the core declares, and every field it requires', () => {
    const faults: string[] = []
    for (const { method, call } of page.bridgeCalls) {
      const command = commandOf(method)
      if (!command) {
        faults.push(`${placeOf(call)}: ${method} reaches no command of the core`)
        continue
      }
      for (const [key, position] of client.get(method)!.keys) {
        const value = call.arguments[position]
        if (value) faults.push(...shapeFaults(page.checker, list, page.checker.getTypeAtLocation(value), command.arguments[key]!, `${placeOf(value)} ${command.name} ${key}`, 'sent'))
      }
    }
    expect(faults).toEqual([])
  })

  it('reads only the fields the core answers', () => {
    const faults = page.bridgeCalls.flatMap(({ method, call, answer }) => {
      const command = commandOf(method)
      return command && answer ? shapeFaults(page.checker, list, answer, command.answer, `${placeOf(call)} ${command.name} answer`, 'answered') : []
    })
    expect(faults).toEqual([])
  })

  const answerFaults = (answers: StandInAnswer[], commandOfAnswer: (name: string) => CommandInfo[] | string) =>
    answers.flatMap(({ name, answer, node }) => {
      const found = commandOfAnswer(name)
      if (typeof found === 'string') return [`${placeOf(node)} ${name}: ${found}`]
      return found.flatMap((command) => shapeFaults(page.checker, list, answer, command.answer, `${placeOf(node)} ${command.name} answer`, 'answered'))
    })

  it('has the preview answer only calls that reach a command, with the fields the core answers', () => {
    const faults = answerFaults(page.previewAnswers, (name) => {
      const reached = (page.apiMethods.get(name) ?? []).map(commandOf).filter((command) => command !== undefined)
      return reached.length > 0 ? reached : 'the preview answers a call that reaches no command of the core'
    })
    expect(faults).toEqual([])
  })

  it('has the mock shell answer only commands the core declares, with the fields the core answers', () => {
    const isShellOperation = (name: string) => name.startsWith('plugin:')
    const answers = [...page.mockAnswers, ...page.scriptedAnswers].filter(({ name }) => !isShellOperation(name))
    const faults = answerFaults(answers, (name) => {
      const command = commands.get(name)
      return command ? [command] : 'the core declares no such command'
    })
    for (const { name, node } of page.scriptedNames) {
      if (!isShellOperation(name) && !commands.has(name)) faults.push(`${placeOf(node)} ${name}: the core declares no such command`)
    }
    expect(faults).toEqual([])
  })
})
