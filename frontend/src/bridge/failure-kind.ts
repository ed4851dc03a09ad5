import { formatByteCount } from '../i18n/formatters'
import { fillPlaceholders } from '../i18n/text-tables'
import { failureDetails, reasonOf } from './describe-error'

/**
 * What went wrong, as a user is told it. The core opens each download failure with a fixed
 * sentence of its kind (its messages are Chinese whatever the user's language), and a task
 * ended on request carries its own code; everything else is `unknown`, told by the view's own
 * sentence.
 */
const KINDS = ['cancelled', 'serverError', 'stalled', 'timedOut', 'networkDown', 'writeFailed', 'toolMissing'] as const
export type FailureKind = (typeof KINDS)[number] | 'unknown'

/** A failure's kind, with what its sentence names: the server's status, the missing program, the bytes a stalled download got. */
interface FailureFacts {
  kind: FailureKind
  status?: string
  tool?: string
  received?: string
}

interface KindRule {
  kind: FailureKind
  pattern: RegExp
  facts?: (match: RegExpMatchArray) => Omit<FailureFacts, 'kind'>
}

// In order: a cancel is told as such even when the download's url names something else.
const KIND_RULES: KindRule[] = [
  { kind: 'cancelled', pattern: /已取消/ },
  { kind: 'serverError', pattern: /服务器返回 HTTP (\d{3})/, facts: (match) => ({ status: match[1] }) },
  { kind: 'stalled', pattern: /下载 .+ 停滞 \(.*?已收到 (\d+) 字节/, facts: (match) => ({ received: formatByteCount(Number(match[1])) }) },
  { kind: 'networkDown', pattern: /无法连接下载服务器/ },
  { kind: 'writeFailed', pattern: /无法写入下载文件/ },
  { kind: 'toolMissing', pattern: /未找到程序 (\S+)/, facts: (match) => ({ tool: match[1] }) },
  { kind: 'toolMissing', pattern: /（需要 (\S+?)）/, facts: (match) => ({ tool: match[1] }) },
  { kind: 'timedOut', pattern: /下载 .+ 超时 \(/ },
]

function codeOf(error: unknown): string {
  if (error && typeof error === 'object' && 'code' in error) return String((error as { code: unknown }).code)
  return ''
}

/** The kind of a refusal or thrown value, from the core's code and the sentence it opens with. */
function failureFacts(error: unknown): FailureFacts {
  if (codeOf(error) === 'TASK_CANCELLED') return { kind: 'cancelled' }
  const message = reasonOf(error)
  for (const rule of KIND_RULES) {
    const match = message.match(rule.pattern)
    if (match) return { kind: rule.kind, ...rule.facts?.(match) }
  }
  return { kind: 'unknown' }
}

/** The sentences of the kinds in one language; `{status}`, `{tool}` and `{received}` are filled in. */
export type KindSentences = Record<(typeof KINDS)[number], string>

/** A failure told once: the headline in the user's language, the core's words behind it. */
export interface FailureNoticeText {
  kind: FailureKind
  headline: string
  details: string
}

/**
 * The headline is the kind's sentence, or for a failure of no known kind the view's own; the
 * details are the core's words, each line once.
 */
export function describeFailure(error: unknown, sentences: KindSentences, viewSentence: string): FailureNoticeText {
  const facts = failureFacts(error)
  const sentence = facts.kind === 'unknown' ? viewSentence : sentences[facts.kind]
  const headline = fillPlaceholders(sentence, { status: facts.status ?? '', tool: facts.tool ?? '', received: facts.received ?? '' })
  return { kind: facts.kind, headline, details: failureDetails(error) }
}

/** The kinds' sentences of a text table, under `prefix` ("failure.kinds" → "failure.kinds.stalled"). */
export function kindSentencesAt(lookup: (path: string) => string, prefix: string): KindSentences {
  return Object.fromEntries(KINDS.map((kind) => [kind, lookup(`${prefix}.${kind}`)])) as KindSentences
}
