import { computed, shallowRef } from 'vue'
import { describeFailure, kindSentencesAt, type FailureNoticeText } from '../bridge/failure-kind'
import { useViewTexts } from './view-texts'

/**
 * The last failure of a view's action, told by its kind in the window's language (and again in
 * another one after a language switch): the failure itself is kept, not a text made from it.
 * `viewSentence` tells a failure of no known kind.
 */
export function useFailure(viewSentence: () => string) {
  const { text } = useViewTexts()
  const failure = shallowRef<{ error: unknown } | null>(null)
  const notice = computed<FailureNoticeText | null>(() => (failure.value
    ? describeFailure(failure.value.error, kindSentencesAt(text, 'failure.kinds'), viewSentence())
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
