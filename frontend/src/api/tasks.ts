import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'

/** The tool of a generic task; "conda" is taken for "micromamba". */
export type CliTool = 'micromamba' | 'gcloud' | 'conda'

/** The immediate answer of every command that starts one background task (a snake_case key). */
export interface StartCliTaskResponse {
  task_id: string
}

/** "cli-stream-log": one output line of a task (snake_case keys). */
export interface CliLogPayload {
  task_id: string
  stream_type: 'stdout' | 'stderr'
  text: string
}

/** "cli-task-progress": a fraction that never falls, and a stage key with "|"-separated arguments. */
export interface CliProgressPayload {
  taskId: string
  progress: number
  message: string
}

export type CliTaskStatus = 'started' | 'finished' | 'failed' | 'cancelled' | 'timeout'

/** "cli-task-lifecycle" (snake_case keys). */
export interface CliTaskLifecyclePayload {
  task_id: string
  status: CliTaskStatus
  exit_code: number | null
  message: string | null
}

/** The finishing event of an environment or project task; each feature has its own result. */
export interface TaskFinishedPayload<Status extends string, Result> {
  taskId: string
  status: Status
  result: Result | null
  message: string | null
}

export const tasks = {
  start: (taskId: string, tool: CliTool, args: string[], cwd: string | null = null, timeoutSecs: number | null = null) =>
    callCommand<StartCliTaskResponse>(() => bridgeClient.startCliTask(taskId, tool, args, cwd, timeoutSecs)),
  stop: (taskId: string) => callCommand<null>(() => bridgeClient.stopCliTask(taskId)),
}
