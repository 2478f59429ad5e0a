import { defineStore } from 'pinia'
import { computed, reactive } from 'vue'

// Long jobs that must never run twice at once, wherever they are started from (the settings
// page, the title bar's update notice, the missing-client prompt).
export type ExclusiveTask = 'frpc-download' | 'launcher-update'

export const TASK_BUSY_TEXT: Record<ExclusiveTask, string> = {
  'frpc-download': 'frpc 正在下载中，请等待当前下载完成',
  'launcher-update': '更新正在下载中，请等待当前更新完成',
}

// Thrown by `run` when the task is already running; its message is meant for the user.
export class TaskBusyError extends Error {
  constructor(readonly task: ExclusiveTask) {
    super(TASK_BUSY_TEXT[task])
    this.name = 'TaskBusyError'
  }
}

export const useExclusiveTasksStore = defineStore('exclusiveTasks', () => {
  const running = reactive(new Set<ExclusiveTask>())

  const isRunning = (task: ExclusiveTask) => running.has(task)

  // Runs the job unless the task is already running, in which case it rejects with
  // TaskBusyError at once and the job is not started.
  async function run<T>(task: ExclusiveTask, job: () => Promise<T>): Promise<T> {
    if (running.has(task)) throw new TaskBusyError(task)
    running.add(task)
    try {
      return await job()
    } finally {
      running.delete(task)
    }
  }

  return {
    isRunning,
    run,
    frpcDownloading: computed(() => running.has('frpc-download')),
    launcherUpdating: computed(() => running.has('launcher-update')),
  }
})
