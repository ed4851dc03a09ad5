import { openDialog } from '../../composables/dialogs'
import ConfirmModal from './confirm-modal.vue'

/** What the shared confirmation dialog asks, and how. */
export interface ConfirmQuestion {
  type?: 'success' | 'warning' | 'error'
  title?: string
  message?: string
  cancelText?: string
  confirmText?: string
  danger?: boolean
  showCancel?: boolean
}

export interface ConfirmOptions extends ConfirmQuestion {
  /** Takes the question down unanswered. */
  signal?: AbortSignal
}

/** Asks in the shared confirmation dialog; true only when the user confirms. */
export async function askConfirmation({ signal, ...options }: ConfirmOptions): Promise<boolean> {
  return (await openDialog<boolean>(ConfirmModal, { ...options }, { mask: false, signal })) === true
}
