import { computed, onBeforeUnmount, ref } from 'vue'
import { api } from '../api'
import { prefixOfInterpreter, rowKey } from '../conda/env-rules'
import { terminalNotOpenedSentence } from '../conda/task-outcome'
import { isInsideShell } from '../shell/shell'
import { holdFocusOnRow, neighbourKey, refocusAfterRowAction, type RowPlaces } from '../widgets/row-focus'
import type { EnvironmentList, EnvironmentRow } from './environment-list'
import { predictedTaskId, taskIdOf, useTaskFollower } from './tasks'

/** The environment a row action works on. */
export interface ActionTarget {
  name: string
  pythonPath: string
  isPrivate: boolean
}

export interface RowActionOptions {
  /** Where the focus goes while an action runs and after it ends. */
  places: RowPlaces
  text: (key: string) => string
  /** An activation closes any open row menu. */
  closeMenu: () => void
}

/**
 * What the environments page does to one row: activate it, export its manifest to Downloads or
 * delete it through its task. One action at a time; each says its failure in the page's line.
 */
export function useEnvironmentRowActions(list: EnvironmentList, { places, text, closeMenu }: RowActionOptions) {
  const insideShell = isInsideShell()
  const activatingKey = ref<string | null>(null)
  const exportingKey = ref<string | null>(null)
  const deletingKey = ref<string | null>(null)
  const actionFailure = ref('')
  const exportFailure = ref('')
  /** Where the last export put its file, until the next action. */
  const exportedPath = ref('')
  const deleteFollower = useTaskFollower('conda-delete-finished')

  const anyRowAction = computed(() => deletingKey.value !== null || activatingKey.value !== null || exportingKey.value !== null)
  const failureLine = computed(() => actionFailure.value || exportFailure.value)

  function clearOutcomes(): void {
    actionFailure.value = ''
    exportFailure.value = ''
    exportedPath.value = ''
  }

  async function activate(row: EnvironmentRow): Promise<void> {
    if (!row.isPrivate || !row.env.name || !row.env.pythonPath || anyRowAction.value) return
    activatingKey.value = row.key
    clearOutcomes()
    closeMenu()
    try {
      if (!insideShell) {
        list.setActive(row.env.name, prefixOfInterpreter(row.env.pythonPath))
        return
      }
      const answer = await api.conda.activateEnvironment({ envName: row.env.name, pythonPath: row.env.pythonPath })
      if (answer?.success !== true) throw new Error('activation not successful')
      list.setActive(answer.envName || row.env.name, answer.prefix || null)
      const terminalNotOpened = terminalNotOpenedSentence(answer, row.env.name, text)
      if (terminalNotOpened !== null) {
        console.warn('[conda-env] terminal failed to open:', answer.terminalError)
        actionFailure.value = terminalNotOpened
      }
    } catch (error) {
      console.error('[conda-env] activate failed', error)
      actionFailure.value = text('env.activateFailed')
    } finally {
      activatingKey.value = null
    }
  }

  async function exportEnvironment(target: ActionTarget): Promise<void> {
    if (!target.name || !target.pythonPath || !insideShell) {
      exportFailure.value = text('env.exportFailed')
      return
    }
    if (anyRowAction.value) return
    const key = rowKey(target)
    exportingKey.value = key
    clearOutcomes()
    void holdFocusOnRow(places, key)
    try {
      const answer = await api.conda.exportEnvironment({ envName: target.name, pythonPath: target.pythonPath, outputPath: null, saveToDownloads: true })
      exportedPath.value = answer?.outputPath ?? ''
    } catch (error) {
      console.error('[exportPrivateEnv]', error)
      exportFailure.value = text('env.exportFailed')
    } finally {
      if (exportingKey.value === key) exportingKey.value = null
      void refocusAfterRowAction(places, key)
    }
  }

  function resetDelete(): void {
    deletingKey.value = null
    deleteFollower.stop()
  }

  async function deleteEnvironment(target: ActionTarget): Promise<void> {
    if (!target.isPrivate || !insideShell) {
      actionFailure.value = text('env.deleteFailed')
      return
    }
    if (deletingKey.value !== null || activatingKey.value !== null) return
    clearOutcomes()
    const key = rowKey(target)
    deletingKey.value = key
    void holdFocusOnRow(places, key)
    const taskId = predictedTaskId.delete(target.name)
    try {
      await deleteFollower.follow(taskId, (payload) => {
        list.invalidate()
        const neighbour = neighbourKey(list.rows.value.map((row) => row.key), key)
        if (payload.status === 'finished') {
          list.removeRow(key)
          void list.revalidateAfterTask()
          actionFailure.value = ''
        } else {
          if (payload.message) console.error('[deletePrivateEnv]', payload.message)
          actionFailure.value = text('env.deleteFailed')
        }
        deletingKey.value = null
        void refocusAfterRowAction(places, key, neighbour)
      })
      const answered = taskIdOf(await api.conda.deleteEnvironment({ envName: target.name, pythonPath: target.pythonPath }))
      if (answered !== '' && answered !== taskId) throw new Error(`unexpected delete taskId: ${answered}`)
    } catch (error) {
      console.error('[deletePrivateEnv]', error)
      actionFailure.value = text('env.deleteFailed')
      resetDelete()
      void refocusAfterRowAction(places, key)
    }
  }

  onBeforeUnmount(() => deleteFollower.stop())

  return {
    activatingKey, exportingKey, deletingKey, anyRowAction, failureLine, exportedPath, deleteFollower,
    clearOutcomes, activate, exportEnvironment, deleteEnvironment, resetDelete,
  }
}
