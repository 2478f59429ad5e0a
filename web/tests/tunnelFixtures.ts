// Service records as the fake service and the pages' tests use them.
import { defineComponent, h } from 'vue'
import { NDialogProvider, NLoadingBarProvider, NMessageProvider, NNotificationProvider } from 'naive-ui'
import type { FakeBridge } from './fakeBridge'
import type { UserInfo, UserProxy } from '../src/services/types'

export function proxy(over: Partial<UserProxy> = {}): UserProxy {
  return {
    id: 1,
    proxyName: 'web',
    proxyType: 'tcp',
    friendlyNode: '本地测试节点',
    nid: 1,
    localIp: '127.0.0.1',
    localPort: 8080,
    connectAddress: 'node.example.com',
    remotePort: 20001,
    status: true,
    online: false,
    useCompression: false,
    useEncryption: true,
    domain: '[]',
    custom: '',
    autoTls: 'false',
    forceHttps: false,
    proxyProtocolVersion: false,
    extAddress: [],
    nodeHostname: 'cname.example.com',
    ...over,
  }
}

export function user(over: Partial<UserInfo> = {}): UserInfo {
  return {
    id: 10001,
    username: 'tester',
    email: 'tester@example.com',
    friendlyGroup: '普通用户',
    group: 'normal',
    token: 'user-tunnel-token',
    used: 2,
    proxies: 10,
    outLimit: 1024,
    inLimit: 1024,
    regTime: '2024-01-01 00:00:00',
    traffic: 10240,
    realname: true,
    ...over,
  }
}

// A small service behind proxy_api: each action answers from `answers`, or the envelope a
// handler there gives; every request body is kept.
export type ActionHandler = (body: any) => unknown
export class FakeApi {
  bodies: Array<{ action: string; body: any; headers: Record<string, string> }> = []
  answers = new Map<string, ActionHandler>()

  constructor(bridge: FakeBridge) {
    bridge.on('proxy_api', async (args) => {
      this.bodies.push({ action: args.url, body: args.body, headers: args.headers })
      const handler = this.answers.get(args.url)
      if (!handler) return { data: { flag: false, msg: '未知接口' }, headers: {} }
      return { data: await handler(args.body), headers: {} }
    })
  }

  on(action: string, handler: ActionHandler) {
    this.answers.set(action, handler)
    return this
  }

  ok(action: string, data: () => unknown = () => null, msg = '成功') {
    return this.on(action, () => ({ flag: true, msg, data: data() }))
  }

  of(action: string) {
    return this.bodies.filter((b) => b.action === action).map((b) => b.body)
  }
}

export const signIn = (authorization = 'session-authorization') =>
  localStorage.setItem('authorization', JSON.stringify({ value: authorization, expires: Date.now() + 86_400_000 }))

// The page's providers, as the frame gives them.
export const Providers = defineComponent({
  setup: (_, { slots }) => () =>
    h(NDialogProvider, () =>
      h(NLoadingBarProvider, () => h(NNotificationProvider, () => h(NMessageProvider, () => slots.default?.()))),
    ),
})

export const shownText = () => document.body.textContent ?? ''
