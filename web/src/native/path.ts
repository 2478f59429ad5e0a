import { invoke } from './bridge'

export type BaseDirectory = 'AppData' | 'AppConfig' | 'AppLocalData' | 'AppCache' | 'AppLog' | 'Download'

export const resolveDirectory = (directory: BaseDirectory) =>
  invoke<string>('plugin:path|resolve_directory', { directory })
export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths })
