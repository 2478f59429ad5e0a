// The create-tunnel page's node rules: group access, the tags of a node card, the filters
// and the region sections.
import { nodeBandwidthText } from './formats'
import type { NodeInfo } from './types'

export type TagType = 'default' | 'success' | 'warning' | 'error' | 'info'

// The groups of a node's ";"-separated group text.
export const nodeGroups = (group: unknown) =>
  typeof group === 'string' ? group.split(';').map((g) => g.trim()).filter((g) => g !== '') : []

// Groups are compared whole: an account of group "vip" may not use an "svip" node.
export const groupAllows = (node: Pick<NodeInfo, 'group'>, accountGroup: unknown) =>
  typeof accountGroup === 'string' && nodeGroups(node.group).includes(accountGroup)

// The permission a refused account lacks.
export const requiredLevel = (node: Pick<NodeInfo, 'group'>) =>
  nodeGroups(node.group).includes('vip') ? 'VIP' : 'SVIP'

export function tierTag(node: Pick<NodeInfo, 'group'>): { text: string; type: TagType } | null {
  const groups = nodeGroups(node.group)
  if (groups.includes('normal')) return null
  if (groups.includes('vip')) return { text: 'VIP', type: 'warning' }
  return { text: 'SVIP', type: 'error' }
}

const STATUS_TEXT: Record<number, string> = {
  401: '禁用',
  501: '维护',
  500: '离线',
  503: '异常',
  504: '超时',
}

export function statusTag(status: number): { text: string; type: TagType } | null {
  if (status === 200) return null
  return { text: STATUS_TEXT[status] ?? '', type: status === 501 ? 'warning' : 'error' }
}

export function protocolTag(p: NodeInfo['protocolSupport'] | undefined): string | null {
  if (p?.http && p?.https) return 'HTTP(S)'
  if (p?.http) return 'HTTP'
  if (p?.https) return 'HTTPS'
  return null
}

export interface NodeTag {
  key: string
  text: string
  type: TagType
}

export function nodeTags(node: NodeInfo): NodeTag[] {
  const tags: NodeTag[] = [
    {
      key: 'bandwidth',
      text: nodeBandwidthText(node.bandwidth, node.bandwidthMagnification),
      type: node.bandwidthMagnification === 1 ? 'default' : 'success',
    },
  ]
  if (node.needRealname && node.classify !== 1) tags.push({ key: 'realname', text: '实名', type: 'warning' })
  if (node.fullyLoaded) tags.push({ key: 'full', text: '满载', type: 'error' })
  const status = statusTag(node.status)
  if (status) tags.push({ key: 'status', ...status })
  if (node.protocolSupport?.udp) tags.push({ key: 'udp', text: 'UDP', type: 'info' })
  if (node.hostnameExt) tags.push({ key: 'ext', text: '扩展地址', type: 'warning' })
  const web = protocolTag(node.protocolSupport)
  if (web) tags.push({ key: 'web', text: web, type: 'info' })
  return tags
}

export type FeatureFilter = 'all' | 'udp-support' | 'web-support' | 'bigb'

export const featureOptions = [
  { label: '全部', value: 'all' },
  {
    type: 'group',
    label: '支持的协议',
    key: 'protocols',
    children: [
      { label: 'UDP', value: 'udp-support' },
      { label: 'HTTP(S)', value: 'web-support' },
    ],
  },
  { type: 'group', label: '特性', key: 'features', children: [{ label: '大水管(大带宽)', value: 'bigb' }] },
]

export interface NodeFilters {
  feature: FeatureFilter
  showFull: boolean
  showLocked: boolean
}

export function nodePasses(node: NodeInfo, f: NodeFilters, accountGroup: unknown): boolean {
  if (!f.showFull && node.fullyLoaded) return false
  if (!f.showLocked && !groupAllows(node, accountGroup)) return false
  switch (f.feature) {
    case 'udp-support':
      return !!node.protocolSupport?.udp
    case 'web-support':
      return !!(node.protocolSupport?.http || node.protocolSupport?.https)
    case 'bigb':
      return node.bandwidth >= 50
    default:
      return true
  }
}

export interface Region {
  name: string
  title: string
  tag: string
  tagType: 'info' | 'success' | 'warning'
  classify: number
}

export const REGIONS: Region[] = [
  { name: 'cn-mainland', title: '中国大陆', tag: '均需实名', tagType: 'info', classify: 1 },
  {
    name: 'china-hk&china-tw',
    title: '中国香港 / 中国台湾 / 中国澳门',
    tag: '免备建站',
    tagType: 'success',
    classify: 2,
  },
  { name: 'other', title: '海外', tag: '不建议中国大陆使用', tagType: 'warning', classify: 3 },
]

// The node that stands for "none chosen yet".
export function placeholderNode(): NodeInfo {
  return {
    id: -1,
    classify: -1,
    bandwidth: -1,
    bandwidthMagnification: -1,
    maxOnlineMagnification: -1,
    port: -1,
    status: -1,
    unitcostEc: -1,
    name: '',
    comments: '',
    group: '',
    description: '',
    hostname: '',
    hostnameExt: '',
    allowEc: false,
    fullyLoaded: false,
    needRealname: false,
    protocolSupport: { tcp: false, udp: false, http: false, https: false },
    allowPort: null,
  }
}
