import { invoke } from './bridge'

export const isPermissionGranted = () =>
  invoke<boolean>('plugin:notification|is_permission_granted', {})
export const requestPermission = () => invoke<string>('plugin:notification|request_permission', {})

export function sendNotification(n: { title: string; body?: string }): Promise<null> {
  return invoke('plugin:notification|notify', { title: n.title, body: n.body ?? '' })
}
