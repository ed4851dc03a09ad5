/** Where every follower's progress bar starts. */
export const INITIAL_TASK_PROGRESS = 0.02

/** Events that end an environment or project task. */
export type TaskFinishedEvent =
  | 'conda-create-finished'
  | 'conda-install-finished'
  | 'conda-delete-finished'
  | 'gee-project-create-finished'
  | 'gee-project-delete-finished'

/** The task id of a start answer or a task event: `taskId`, else `task_id`; empty when neither is a text. */
export function taskIdOf(record: unknown): string {
  if (!record || typeof record !== 'object') return ''
  const { taskId, task_id: snakeId } = record as { taskId?: unknown; task_id?: unknown }
  if (typeof taskId === 'string' && taskId !== '') return taskId
  return typeof snakeId === 'string' ? snakeId : ''
}

/** The task ids the core gives the tasks a page follows, known before the command is sent. */
export const predictedTaskId = {
  create: (envName: string) => `create-conda-env-${envName.trim()}`,
  import: (envName: string) => `import-conda-env-${envName.trim()}`,
  edit: (envName: string) => `edit-conda-pkgs-${envName.trim()}`,
  delete: (envName: string) => `delete-conda-env-${envName.trim()}`,
  createProject: (projectId: string) => `create-gee-project-${projectId.trim()}`,
}
