import { computed, shallowRef } from 'vue'
import { describeFailure, kindSentencesAt, type FailureNoticeText } from '../bridge/failure-kind'
import { useViewTexts } from './view-texts'

/** Where a view's kind sentences are: its text lookup, and the path under which they sit. */
export interface FailureTexts {
  text: (path: string) => string
  kindsAt: string
}

/**
 * The last failure of a view's action, told by its kind in the window's language (and again in
 * another one after a language switch), or in `texts` where the view speaks from its own table:
 * the failure itself is kept, not a text made from it. `viewSentence` tells a failure of no
 * known kind.
 */
export function useFailure(viewSentence: () => string, texts?: FailureTexts) {
  const { text, kindsAt } = texts ?? { text: useViewTexts().text, kindsAt: 'failure.kinds' }
  const failure = shallowRef<{ error: unknown } | null>(null)
  const notice = computed<FailureNoticeText | null>(() => (failure.value
    ? describeFailure(failure.value.error, kindSentencesAt(text, kindsAt), viewSentence())
    : null))

  return {
    notice,
    fail(error: unknown): void {
      failure.value = { error }
    },
    clear(): void {
      failure.value = null
    },
  }
}
