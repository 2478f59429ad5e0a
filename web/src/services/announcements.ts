import dayjs from 'dayjs'
import { endpoint } from './deployment'
import { fetchWithTimeout } from './timedFetch'
import type { Announcement, HeadAlert, HeadAlertType } from './types'

const ALERT_TYPES: HeadAlertType[] = ['default', 'info', 'success', 'warning', 'error']

function headAlert(value: unknown): HeadAlert | null {
  if (!value || typeof value !== 'object') return null
  const v = value as Record<string, unknown>
  return {
    status: v.status === true,
    title: typeof v.title === 'string' ? v.title : '',
    type: ALERT_TYPES.includes(v.type as HeadAlertType) ? (v.type as HeadAlertType) : 'default',
    content: typeof v.content === 'string' ? v.content : '',
  }
}

// The account checks wait for this answer: a stalled request must not hold them back.
export const ANNOUNCEMENTS_TIMEOUT_MS = 10_000

// The service's announcements: the common query with key help_info, asked without a sign-in.
export async function fetchAnnouncements(signal?: AbortSignal): Promise<{ alert: HeadAlert | null; announce: string | null }> {
  const res = await fetchWithTimeout(`${endpoint('dev_api')}/commonQuery/get?key=help_info`, { signal }, ANNOUNCEMENTS_TIMEOUT_MS)
  if (!res.ok) throw new Error(`HTTP ${res.status}: ${res.statusText}`)
  const body = (await res.json()) as { data?: Partial<Announcement> } | null
  const data = body && typeof body === 'object' ? body.data : undefined
  if (!data || typeof data !== 'object') throw new Error('公告数据为空')
  return {
    alert: headAlert(data.headalert),
    announce: typeof data.qel_announce === 'string' ? data.qel_announce : null,
  }
}

// The daily sign-in counts for today when it happened at or after local midnight.
export function signedInToday(signdate: unknown, now = new Date()): boolean {
  if (typeof signdate !== 'string' || !signdate.trim()) return false
  const when = dayjs(signdate)
  return when.isValid() && !when.isBefore(dayjs(now).startOf('day'))
}
