// One billing-account load at a time: a second request for the same account while one runs
// joins it instead of asking the core again.
import { api, type GeeBillingAccountSummary } from '../api'

let running: { account: string; answer: Promise<GeeBillingAccountSummary[]> } | null = null

export function loadBillingAccounts(account: string): Promise<GeeBillingAccountSummary[]> {
  if (running?.account === account) return running.answer
  const answer = api.gee.detectBillingAccounts(account).then((result) => (Array.isArray(result?.billingAccounts) ? result.billingAccounts : []))
  const entry = { account, answer }
  running = entry
  const clear = () => {
    if (running === entry) running = null
  }
  answer.then(clear, clear)
  return answer
}
