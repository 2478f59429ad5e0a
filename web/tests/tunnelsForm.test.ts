import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { NMessageProvider } from 'naive-ui'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import Edit from '../src/components/tunnel/Edit.vue'
import {
  NAME_ALPHABET,
  domainsToJson,
  filterPortEntries,
  isSystemProcess,
  portEntries,
  portForType,
  randomName,
  randomRemotePort,
  reservedRemotePorts,
  systemProcessNames,
  thirdTlsOption,
  type PortFilter,
} from '../src/services/tunnelForm'
import { placeholderNode } from '../src/services/nodes'
import type { NodeInfo, ProxyForm, UserProxy } from '../src/services/types'
import { proxy } from './tunnelFixtures'

// The picker's virtual list draws rows for the height its observer reports; the test DOM has
// no layout, so every observed element reports the list's largest height.
vi.hoisted(() => {
  ;(window as any).ResizeObserver = class {
    constructor(private cb: (entries: unknown[]) => void) {}
    observe(target: Element) {
      setTimeout(() => this.cb([{ target, contentRect: { width: 800, height: 340 } }]))
    }
    unobserve() {}
    disconnect() {}
  }
})

describe('random values', () => {
  it('draws names of seven alphabet characters after "QEL_", the ends at half weight', () => {
    expect(NAME_ALPHABET).toHaveLength(71)
    expect(randomName(() => 0)).toBe('QEL_AAAAAAA')
    expect(randomName(() => 0.999)).toBe('QEL_zzzzzzz')
    expect(randomName(() => 0.5 / 70)).toBe('QEL_aaaaaaa')
  })

  it('draws remote ports from low + 1 to high - 2 and never a reserved one', () => {
    expect(randomRemotePort('(10000,20000)', () => 0)).toBe(10001)
    expect(randomRemotePort('(10000,20000)', () => 0.99999999)).toBe(19998)
    expect(randomRemotePort(null, () => 0)).toBe(20001)
    expect(randomRemotePort('', () => 0.99999999)).toBe(65533)
    // (440,447): 441 is free, 443 is drawn first and refused.
    const draws = [2 / 5 + 0.01, 0]
    expect(randomRemotePort('(440,447)', () => draws.shift() ?? 0)).toBe(441)
    for (let i = 0; i < 2000; i++) expect(reservedRemotePorts).not.toContain(randomRemotePort('(0,600)'))
  })

  it('falls back to the default range when the node range has no free port or no form', () => {
    for (const range of ['(442,445)', 'abc', '(5,6)']) {
      const port = randomRemotePort(range)
      expect(port).toBeGreaterThanOrEqual(20001)
      expect(port).toBeLessThanOrEqual(65533)
    }
  })
})

describe('form helpers', () => {
  const domains: Array<[string, string]> = [
    ['a.example.com,b.example.com', '["a.example.com","b.example.com"]'],
    ['a.example.com,', '["a.example.com"]'],
    ['a.example.com,, b.example.com ,', '["a.example.com","b.example.com"]'],
    ['', '[]'],
  ]
  it.each(domains)('domains %j are sent as %s', (text, json) => expect(domainsToJson(text)).toBe(json))

  const ports: Array<[string, number | null, number | null]> = [
    ['http', null, 80],
    ['http', 443, 80],
    ['https', 80, 443],
    ['https', null, 443],
    ['http', 8080, 8080],
    ['tcp', null, null],
  ]
  it.each(ports)('type %s with port %s gives %s', (type, port, out) => expect(portForType(type, port)).toBe(out))

  it('offers the typed certificate name as the third TLS choice', () => {
    expect(thirdTlsOption('')).toEqual({ label: '输入证书文件名', value: 'none', disabled: true })
    for (const kept of ['false', 'true', '开启', '关闭']) expect(thirdTlsOption(kept)).toBeNull()
    expect(thirdTlsOption('site.pem')).toEqual({ label: 'site.pem', value: 'site.pem' })
  })
})

describe('the local-port picker entries', () => {
  const report = {
    tcp: [
      { port: 22, pid: 812, process: 'sshd' },
      { port: 8080, pid: 1234, process: 'node' },
      { port: 8080, pid: 1234, process: 'node' },
      { port: 53, pid: 1, process: 'systemd' },
      { port: 631, pid: 50, process: 'systemd-resolved' },
      { port: 135, pid: 4, process: 'svchost.exe' },
      { port: 9000, pid: null, process: null },
      { port: 9001, pid: 77, process: '' },
    ],
    udp: [{ port: 5353, pid: 900, process: 'avahi-daemon' }],
  }
  const all = portEntries(report)
  const shown = (f: Partial<PortFilter>) =>
    filterPortEntries(all, { type: 'all', hideSystem: true, search: '', ...f }).map((e) => `${e.type}:${e.port}`)

  it('lists TCP first and types every entry', () => {
    expect(all.map((e) => e.type)).toEqual([...Array(8).fill('TCP'), 'UDP'])
  })

  const cases: Array<[string, Partial<PortFilter>, string[]]> = [
    ['system services hidden, repeats once', {}, ['TCP:22', 'TCP:8080', 'TCP:631', 'UDP:5353']],
    ['everything', { hideSystem: false }, ['TCP:22', 'TCP:8080', 'TCP:53', 'TCP:631', 'TCP:135', 'TCP:9000', 'TCP:9001', 'UDP:5353']],
    ['UDP only', { type: 'UDP' }, ['UDP:5353']],
    ['search by port', { search: ' 80 ' }, ['TCP:8080']],
    ['search by name, any case', { search: 'SSH' }, ['TCP:22']],
    ['search by pid', { search: '900' }, ['UDP:5353']],
    ['search by type', { search: 'udp' }, ['UDP:5353']],
  ]
  it.each(cases)('%s', (_, f, out) => expect(shown(f)).toEqual(out))

  it('shows bare port numbers only with the system-service filter off', () => {
    const bare = portEntries({ tcp: [80, 443] as any, udp: [53] as any })
    expect(bare).toEqual([{ port: 80 }, { port: 443 }, { port: 53 }])
    expect(filterPortEntries(bare, { type: 'all', hideSystem: true, search: '' })).toEqual([])
    expect(filterPortEntries(bare, { type: 'all', hideSystem: false, search: '' })).toHaveLength(3)
  })

  it('knows the 276 system process names', () => {
    expect(systemProcessNames).toHaveLength(276)
    expect(systemProcessNames.at(-1)).toBe('cpuhp/255')
    expect(isSystemProcess('cpuhp/7')).toBe(true)
    expect(isSystemProcess('init extra')).toBe(true)
    expect(isSystemProcess('systemd-networkd')).toBe(false)
  })
})

// ---- the form component -------------------------------------------------------------------

let bridge: FakeBridge
let wrapper: VueWrapper | undefined
let answers: Array<[boolean, ProxyForm | undefined]>
const dog = ref(false)

function node(over: Partial<NodeInfo> = {}): NodeInfo {
  return {
    ...placeholderNode(),
    id: 7,
    name: '测试节点',
    classify: 1,
    status: 200,
    group: 'normal',
    protocolSupport: { tcp: true, udp: false, http: true, https: true },
    allowPort: '(30000,40000)',
    ...over,
  }
}

async function mountForm(props: { isEditMode?: boolean; editConfig?: UserProxy; nodeConfig?: NodeInfo }) {
  answers = []
  dog.value = false
  const Host = defineComponent({
    setup: () => () =>
      h(NMessageProvider, () =>
        h(Edit, { ...props, watchDog: dog.value, fallback: (ok: boolean, form?: ProxyForm) => answers.push([ok, form]) }),
      ),
  })
  wrapper = mount(Host, { attachTo: document.body })
  await flushPromises()
}

async function submit(): Promise<[boolean, ProxyForm | undefined]> {
  const before = answers.length
  dog.value = true
  await vi.waitFor(() => expect(answers.length).toBe(before + 1))
  dog.value = false
  await nextTick()
  return answers[before]
}

const input = (test: string) => wrapper!.get(`[data-test="${test}"] input`)
async function type(test: string, value: string) {
  const el = input(test)
  ;(el.element as HTMLInputElement).value = value
  await el.trigger('input')
  await el.trigger('blur')
  await flushPromises()
}
async function click(test: string) {
  await wrapper!.get(`[data-test="${test}"]`).trigger('click')
  await flushPromises()
}
const feedback = () => [...document.querySelectorAll('.n-form-item-feedback__line')].map((e) => e.textContent)

beforeEach(() => {
  document.body.innerHTML = ''
  bridge = new FakeBridge()
})
afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

describe('editing a tunnel', () => {
  const edits: Array<[string, Partial<UserProxy>, (t: typeof type) => Promise<void>, Partial<ProxyForm>]> = [
    [
      'tcp with an IPv6 local address keeps it and the remote port',
      { localIp: '::1', localPort: 22, remotePort: 20001, custom: 'a=1' },
      async () => {},
      { proxy_id: 1, type: 'tcp', local_addr: '::1', local_port: 22, remote_port: 20001, domain_bind: '[]', custom: 'a=1', dataEncrypt: true },
    ],
    [
      'udp renamed',
      { proxyType: 'udp', remotePort: 30002 },
      (t) => t('form-name', 'game2'),
      { name: 'game2', type: 'udp', remote_port: 30002 },
    ],
    [
      'https sends its seeded domains back as a list',
      { proxyType: 'https', domain: '["a.example.com","b.example.com"]', autoTls: 'site.pem', remotePort: -1 },
      async () => {},
      { type: 'https', domain_bind: '["a.example.com","b.example.com"]', autoTls: 'site.pem' },
    ],
    [
      'http with edited domains sends no empty entry; localhost becomes 127.0.0.1',
      { proxyType: 'http', domain: '["a.example.com"]' },
      async (t) => {
        await t('form-domains', 'a.example.com,c.example.com,')
        await t('form-local-addr', 'localhost')
      },
      { type: 'http', domain_bind: '["a.example.com","c.example.com"]', local_addr: '127.0.0.1' },
    ],
  ]
  it.each(edits)('%s', async (_, over, act, sent) => {
    await mountForm({ isEditMode: true, editConfig: proxy(over) })
    await act(type)
    const [ok, form] = await submit()
    expect(ok).toBe(true)
    expect(form).toMatchObject(sent)
    expect(form!.node_id).toBe(1)
  })

  it('refuses an emptied name with the rule text and the form message', async () => {
    await mountForm({ isEditMode: true, editConfig: proxy() })
    await type('form-name', '')
    expect(feedback()).toContain('请输入隧道名称')
    expect(await submit()).toEqual([false, undefined])
    await vi.waitFor(() => expect(document.body.textContent).toContain('请正确的填写数据。'))
  })

  it('shows the Minecraft notice for a Minecraft port and disables the type choice', async () => {
    await mountForm({ isEditMode: true, editConfig: proxy({ localPort: 25565 }) })
    expect(wrapper!.find('[data-test="minecraft-notice"]').exists()).toBe(true)
    expect(wrapper!.findAll('[data-test="form-type"] input:disabled')).toHaveLength(4)
    expect(wrapper!.find('[data-test="form-remote-port"]').exists()).toBe(false)
  })
})

describe('creating a tunnel', () => {
  it('refuses a tcp tunnel without a remote port, then sends it on the node with a drawn port', async () => {
    await mountForm({ nodeConfig: node() })
    expect((input('form-node').element as HTMLInputElement).value).toBe('#7 测试节点')
    await type('form-name', 'ssh')
    await type('form-local-port', '22')
    expect(await submit()).toEqual([false, undefined])
    expect(feedback()).toEqual(['请输入远程端口'])

    await click('form-random-port')
    const [ok, form] = await submit()
    expect(ok).toBe(true)
    expect(form).toMatchObject({ name: 'ssh', node_id: 7, type: 'tcp', local_addr: '127.0.0.1', local_port: 22, domain_bind: '', autoTls: 'false', custom: '' })
    expect(form!.remote_port).toBeGreaterThanOrEqual(30001)
    expect(form!.remote_port).toBeLessThanOrEqual(39998)
    expect('proxy_id' in form!).toBe(false)
  })

  it('an http tunnel takes port 80 and needs a domain; protocols the node lacks cannot be chosen', async () => {
    await mountForm({ nodeConfig: node() })
    expect((wrapper!.get('[data-test="form-type-udp"] input').element as HTMLInputElement).disabled).toBe(true)
    await wrapper!.get('[data-test="form-type-http"] input').trigger('change')
    await flushPromises()
    expect((input('form-local-port').element as HTMLInputElement).value).toBe('80')
    expect(wrapper!.find('[data-test="form-remote-port"]').exists()).toBe(false)
    await click('form-random-name')
    expect(await submit()).toEqual([false, undefined])
    expect(feedback()).toEqual(['请输入绑定域名'])
    await type('form-domains', 'www.example.com')
    const [ok, form] = await submit()
    expect(ok).toBe(true)
    expect(form).toMatchObject({ type: 'http', local_port: 80, remote_port: -1, domain_bind: '["www.example.com"]' })
    expect(form!.name).toMatch(/^QEL_.{7}$/)
  })

  it('without a chosen node says so', async () => {
    await mountForm({ nodeConfig: placeholderNode() })
    await submit()
    expect(feedback()).toContain('请选择节点')
  })

  it('fills the local port from the picker, which lists the listening ports', async () => {
    bridge.on('get_local_ports', () => ({
      tcp: [{ port: 8080, pid: 42, process: 'python3' }],
      udp: [{ port: 53, pid: 1, process: 'systemd' }],
    }))
    await mountForm({ nodeConfig: node() })
    await click('form-pick-port')
    await vi.waitFor(() => expect(document.querySelectorAll('[data-test="port-card"]')).toHaveLength(1))
    expect(document.querySelector('[data-test="port-card"]')!.textContent).toContain('python3')
    ;(document.querySelector('[data-test="port-card"]') as HTMLElement).click()
    await nextTick()
    ;(document.querySelector('[data-test="port-confirm"]') as HTMLElement).click()
    await flushPromises()
    expect((input('form-local-port').element as HTMLInputElement).value).toBe('8080')
    expect(document.body.textContent).toContain('已选择本地端口: 8080')
  })

  it('a failing port scan leaves the picker empty with its message', async () => {
    bridge.on('get_local_ports', () => {
      throw 'No such file or directory (os error 2)'
    })
    await mountForm({ nodeConfig: node() })
    await click('form-pick-port')
    await vi.waitFor(() => expect(document.body.textContent).toContain('获取本地端口失败'))
    expect(document.querySelectorAll('[data-test="port-card"]')).toHaveLength(0)
  })
})
