import { invoke } from './bridge'

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url })
