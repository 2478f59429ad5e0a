import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import { FakeApi, Providers, shownText, signIn, user } from './tunnelFixtures'
import CreateProxy from '../src/pages/CreateProxy.vue'
import { setDeployment } from '../src/services/deployment'
import {
  groupAllows,
  nodePasses,
  nodeTags,
  placeholderNode,
  requiredLevel,
  statusTag,
  tierTag,
  type NodeFilters,
} from '../src/services/nodes'
import { useSessionStore } from '../src/stores/session'
import type { NodeInfo, UserInfo } from '../src/services/types'

function node(over: Partial<NodeInfo> = {}): NodeInfo {
  return {
    ...placeholderNode(),
    id: 1,
    name: '本地测试节点',
    hostname: '127.0.0.1',
    status: 200,
    group: 'normal;vip;svip',
    classify: 1,
    bandwidth: 100,
    bandwidthMagnification: 1,
    protocolSupport: { tcp: true, udp: true, http: true, https: true },
    allowPort: '(10000,60000)',
    ...over,
  }
}

describe('node access and tags', () => {
  const access: Array<[string, string, boolean]> = [
    ['normal;vip;svip', 'normal', true],
    ['vip;svip', 'vip', true],
    ['svip', 'vip', false],
    ['svip', 'svip', true],
    ['vip; svip', 'svip', true],
    ['normalplus', 'normal', false],
    ['', 'normal', false],
  ]
  it.each(access)('node groups %j, account %j: %s', (group, account, ok) =>
    expect(groupAllows({ group }, account)).toBe(ok),
  )

  const levels: Array<[string, string, { text: string; type: string } | null]> = [
    ['vip;svip', 'VIP', { text: 'VIP', type: 'warning' }],
    ['svip', 'SVIP', { text: 'SVIP', type: 'error' }],
    ['normal;vip', 'VIP', null],
  ]
  it.each(levels)('node groups %j need %s', (group, level, tier) => {
    expect(requiredLevel({ group })).toBe(level)
    expect(tierTag({ group })).toEqual(tier)
  })

  it('shows the bandwidth, the features and the status as tags in their order', () => {
    const tags = (n: Partial<NodeInfo>) => nodeTags(node(n)).map((t) => t.text)
    expect(tags({ bandwidth: 1024, bandwidthMagnification: 2 })).toEqual(['1Gbps * 2', 'UDP', 'HTTP(S)'])
    expect(tags({ protocolSupport: { tcp: true, udp: false, http: true, https: false } })).toEqual(['100Mbps', 'HTTP'])
    expect(
      tags({ classify: 3, needRealname: true, fullyLoaded: true, status: 501, hostnameExt: 'ext', protocolSupport: { tcp: true, udp: false, http: false, https: true } }),
    ).toEqual(['100Mbps', '实名', '满载', '维护', '扩展地址', 'HTTPS'])
    expect(tags({ needRealname: true })).toEqual(['100Mbps', 'UDP', 'HTTP(S)'])
    expect(statusTag(502)).toEqual({ text: '', type: 'error' })
    expect(statusTag(200)).toBeNull()
  })

  const filters: Array<[string, Partial<NodeFilters>, Partial<NodeInfo>, boolean]> = [
    ['full nodes hidden', { showFull: false }, { fullyLoaded: true }, false],
    ['full nodes shown', {}, { fullyLoaded: true }, true],
    ['locked nodes hidden', { showLocked: false }, { group: 'svip' }, false],
    ['udp filter', { feature: 'udp-support' }, { protocolSupport: { tcp: true, udp: false, http: true, https: true } }, false],
    ['web filter', { feature: 'web-support' }, { protocolSupport: { tcp: true, udp: true, http: false, https: true } }, true],
    ['big bandwidth', { feature: 'bigb' }, { bandwidth: 49 }, false],
  ]
  it.each(filters)('%s', (_, f, n, passes) =>
    expect(nodePasses(node(n), { feature: 'all', showFull: true, showLocked: true, ...f }, 'vip')).toBe(passes),
  )
})

// ---- the page -----------------------------------------------------------------------------

let bridge: FakeBridge
let api: FakeApi
let pinia: Pinia
let router: Router
let wrapper: VueWrapper | undefined
let nodes: NodeInfo[]

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  document.body.innerHTML = ''
  signIn()
  setDeployment({ console: 'https://console.example.com' })
  nodes = [
    node({ id: 1 }),
    node({ id: 2, name: '高级节点', group: 'vip;svip', classify: 3 }),
    node({ id: 4, name: '顶级节点', group: 'svip', classify: 3 }),
    node({ id: 5, name: '满载节点', fullyLoaded: true, classify: 2 }),
    node({ id: 6, name: '实名节点', needRealname: true, classify: 2 }),
  ]
  bridge = new FakeBridge()
    .on('plugin:opener|open_url', () => null)
    .on('get_local_ports', () => ({ tcp: [{ port: 8080, pid: 42, process: 'python3' }], udp: [] }))
  api = new FakeApi(bridge).ok('getNodeList', () => ({ list: nodes }))
  pinia = createPinia()
  setActivePinia(pinia)
  router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
})

afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

async function open(account: Partial<UserInfo> | null = {}) {
  if (account) useSessionStore(pinia).userInfo = user(account)
  await router.push('/createproxy')
  wrapper = mount(defineComponent({ render: () => h(Providers, () => h(CreateProxy)) }), {
    attachTo: document.body,
    global: { plugins: [pinia, router] },
  })
  await vi.advanceTimersByTimeAsync(10)
}

const count = (name: string) => wrapper!.get(`[data-test="region-count-${name}"]`).text()
const nodeCards = () => [...document.querySelectorAll('[data-test^="node-card-"]')].map((e) => e.getAttribute('data-test'))
async function pick(id: number) {
  ;(document.querySelector(`[data-test="node-card-${id}"]`) as HTMLElement).click()
  await vi.advanceTimersByTimeAsync(10)
}
const createButton = () =>
  [...document.querySelectorAll('.n-dialog__action button')].find((b) => b.textContent?.includes('创建')) as HTMLButtonElement
async function typeInto(test: string, value: string) {
  const el = document.querySelector(`[data-test="${test}"] input`) as HTMLInputElement
  el.value = value
  el.dispatchEvent(new Event('input'))
  el.dispatchEvent(new Event('blur'))
  await vi.advanceTimersByTimeAsync(10)
}

describe('the create-tunnel page', () => {
  it('shows no cards and counts of -1 until the account is known', async () => {
    await open(null)
    expect(count('cn-mainland')).toBe('-1 个可用')
    expect(nodeCards()).toEqual([])
    expect(shownText()).toContain('无法使用 中国内陆 节点')
  })

  it('shows the cards once the account becomes known after the nodes', async () => {
    await open(null)
    useSessionStore(pinia).userInfo = user({})
    await vi.advanceTimersByTimeAsync(10)
    expect(count('cn-mainland')).toBe('1 个可用')
    expect(nodeCards()).toEqual(['node-card-1'])
  })

  it('counts the nodes that pass the filters; full nodes go with "满载" unchecked', async () => {
    await open({ group: 'vip' })
    expect([count('cn-mainland'), count('china-hk&china-tw'), count('other')]).toEqual(['1 个可用', '2 个可用', '2 个可用'])
    expect(shownText()).not.toContain('无法使用 中国内陆 节点')
    await wrapper!.get('[data-test="node-show-full"]').trigger('click')
    await wrapper!.get('[data-test="node-show-locked"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect([count('cn-mainland'), count('china-hk&china-tw'), count('other')]).toEqual(['1 个可用', '1 个可用', '1 个可用'])
  })

  it('shows the cards of an open region as a filter changes them', async () => {
    await open({ group: 'vip' })
    await wrapper!.get('[data-test="region-china-hk&china-tw"] .n-collapse-item__header-main').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    const shownCards = () => [...document.querySelectorAll('[data-test="region-china-hk&china-tw"] [data-test^="node-card-"]')]
      .map((e) => e.getAttribute('data-test'))
    expect(shownCards()).toEqual(['node-card-5', 'node-card-6'])
    await wrapper!.get('[data-test="node-show-full"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect(shownCards()).toEqual(['node-card-6'])
  })

  const refusals: Array<[string, Partial<UserInfo>, number, string]> = [
    ['a full node', {}, 5, '该节点现处于满载状态，可尝试刷新后再次选择或选用其他节点'],
    ['an svip node for a vip account', { group: 'vip' }, 4, '该节点需要权限 SVIP 权限'],
    ['a vip node for a normal account', {}, 2, '该节点需要权限 VIP 权限'],
    ['a real-name node without verification', { realname: false }, 6, '该节点需要您先完成实名认证。'],
  ]
  it.each(refusals)('refuses %s', async (_, account, id, text) => {
    await open(account)
    for (const region of ['china-hk&china-tw', 'other']) {
      if (!document.querySelector(`[data-test="node-card-${id}"]`)) {
        await wrapper!.get(`[data-test="region-${region}"] .n-collapse-item__header-main`).trigger('click')
        await vi.advanceTimersByTimeAsync(10)
      }
    }
    await pick(id)
    expect(shownText()).toContain(`无法选中 #${id} `)
    expect(shownText()).toContain(text)
    expect(document.querySelector('[data-test="tunnel-form"]')).toBeNull()
  })

  it('creates a tunnel on the chosen node once however often "创建" is pressed, then goes to the list', async () => {
    let answer: (v: unknown) => void = () => {}
    api.on('newProxy', () => new Promise((r) => (answer = r)))
    await open()
    await pick(1)
    expect((document.querySelector('[data-test="form-node"] input') as HTMLInputElement).value).toBe('#1 本地测试节点')
    await typeInto('form-name', 'ssh')
    await typeInto('form-local-port', '22')
    ;(document.querySelector('[data-test="form-random-port"]') as HTMLElement).click()
    await vi.advanceTimersByTimeAsync(10)
    createButton().click()
    createButton().click()
    await vi.advanceTimersByTimeAsync(50)
    createButton().click()
    await vi.advanceTimersByTimeAsync(50)
    expect(api.of('newProxy')).toHaveLength(1)
    const sent = api.of('newProxy')[0]
    expect(sent).toMatchObject({ name: 'ssh', node_id: 1, type: 'tcp', local_port: 22 })
    expect('proxy_id' in sent).toBe(false)
    answer({ flag: true, msg: '创建成功' })
    await vi.advanceTimersByTimeAsync(50)
    expect(shownText()).toContain('隧道 ssh 创建成功')
    expect(router.currentRoute.value.path).toBe('/proxylist')
  })

  it('keeps the dialog and the form on a refusal, and releases an invalid form after a second', async () => {
    api.on('newProxy', () => ({ flag: false, msg: '隧道名称已存在' }))
    await open()
    await pick(1)
    createButton().click()
    await vi.advanceTimersByTimeAsync(100)
    expect(shownText()).toContain('请正确的填写数据。')
    expect(createButton().disabled).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(createButton().disabled).toBe(false)
    await typeInto('form-name', 'web')
    await typeInto('form-local-port', '8080')
    ;(document.querySelector('[data-test="form-random-port"]') as HTMLElement).click()
    createButton().click()
    await vi.advanceTimersByTimeAsync(100)
    expect(shownText()).toContain('隧道名称已存在')
    expect((document.querySelector('[data-test="form-name"] input') as HTMLInputElement).value).toBe('web')
    expect(router.currentRoute.value.path).toBe('/createproxy')
  })

  it('without a sign-in says that one is needed and leads to it, instead of waiting for nodes', async () => {
    localStorage.clear()
    api.on('getNodeList', () => ({ flag: false, msg: '请先登录' }))
    await open(null)
    expect(wrapper!.find('[data-test="node-skeleton"]').exists()).toBe(false)
    expect(wrapper!.get('[data-test="create-signed-out"]').text()).toContain('新建隧道需要先登录')
    await wrapper!.get('[data-test="create-go-login"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect(router.currentRoute.value.path).toBe('/settings')
  })

  it('with a stored sign-in whose account has not come yet waits for the nodes', async () => {
    await open(null)
    expect(wrapper!.find('[data-test="create-signed-out"]').exists()).toBe(false)
  })

  it('a failed node list shows its message and keeps the skeleton until "刷新" succeeds', async () => {
    api.on('getNodeList', () => ({ flag: false, msg: '服务器内部错误' }))
    await open()
    expect(shownText()).toContain('服务器内部错误')
    expect(wrapper!.find('[data-test="node-skeleton"]').exists()).toBe(true)
    api.ok('getNodeList', () => ({ list: nodes }))
    await wrapper!.get('[data-test="node-refresh"]').trigger('click')
    await vi.advanceTimersByTimeAsync(10)
    expect(wrapper!.find('[data-test="node-skeleton"]').exists()).toBe(false)
    expect(nodeCards()).toEqual(['node-card-1'])
  })

  it('opens the user centre from the real-name notice', async () => {
    await open({ realname: false })
    await wrapper!.get('[data-test="realname-link"]').trigger('click')
    expect(bridge.callsOf('plugin:opener|open_url')[0].args).toEqual({ url: 'https://console.example.com/usercenter' })
  })
})
