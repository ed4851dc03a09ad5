import { computed } from 'vue'
import { PREVIEW_ACCOUNT } from '../api/preview/workspace-samples'
import { useGeeAccount } from '../composables/account'
import { isInsideShell } from '../shell/shell'

/** The Google account the workspace names; the preview detects none, so its frame shows a sample. */
export function useShownAccount() {
  const gee = useGeeAccount()
  const sample = isInsideShell() ? null : PREVIEW_ACCOUNT
  const email = computed(() => gee.account.value ?? sample?.email ?? null)
  const organization = computed(() => gee.organizationLabel.value ?? sample?.organization ?? null)
  return { email, organization, detecting: gee.isDetecting, selected: gee.accountSelected }
}
