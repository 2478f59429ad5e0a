import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { NConfigProvider, NMessageProvider, NSelect, NSwitch, darkTheme } from 'naive-ui'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import FrpcManager from '../src/pages/FrpcManager.vue'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { useLogsStore, type GlobalLogService } from '../src/stores/logs'
import { readableMarkup, rowCount } from '../src/services/logsPage'
import { ansiToHtml } from '../src/services/ansi'
import { contrastRatio, parseColour } from '../src/services/contrast'

let bridge: FakeBridge
let svc: GlobalLogService
let pinia: Pinia
let wrapper: VueWrapper | undefined

const line = (id: string, text: string) =>
  `[12:00:01] [<span style="color: #2080f0">隧道 ${id}</span>] <span style="color:rgb(172,194,103)">${text}</span>`

beforeEach(() => {
  localStorage.clear()
  bridge = new FakeBridge()
    .on('get_qel_version', () => '0.8.1')
    .on('get_system_info', () => 'linux-x86_64')
    .on('get_build_info', () => 'build.260107_1626_b62d79c')
  pinia = createPinia()
  setActivePinia(pinia)
  svc = useLogsStore()
  localStorage.setItem(
    'frpcLogs',
    [
      line('12', 'start proxy &lt;web&gt;'),
      '[12:00:01] [系统] 日志系统已启动',
      line('3', 'login to server'),
      line('link-ab', 'quick'),
      line('12', 'heartbeat'),
    ].join('\n'),
  )
})

afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

async function open() {
  wrapper = mount(defineComponent({ render: () => h(NMessageProvider, () => h(FrpcManager)) }), {
    attachTo: document.body,
    global: { plugins: [pinia] },
  })
  await flushPromises()
  return wrapper
}

const view = () => wrapper!.get('[data-test="log-view"]').element as HTMLElement
const select = () => wrapper!.findComponent(NSelect)
async function choose(key: string) {
  select().vm.$emit('update:value', key)
  await nextTick()
}

describe('logs page filtering', () => {
  it('offers all logs, numeric tunnels ascending, then quick tunnels', async () => {
    await open()
    expect(select().props('options')).toEqual([
      { label: '全部日志', value: 'all' },
      { label: '隧道 3', value: '3' },
      { label: '隧道 12', value: '12' },
      { label: '快速隧道 link-ab', value: 'link-ab' },
    ])
    expect(view().textContent!.split('\n')).toHaveLength(5)
  })

  it('shows only the chosen tunnel, follows new lines and keeps text as text', async () => {
    await open()
    await choose('12')
    expect(view().textContent).toBe('[12:00:01] [隧道 12] start proxy <web>\n[12:00:01] [隧道 12] heartbeat')
    expect(view().querySelector('web')).toBeNull()
    svc.appendTunnelLog('12', '<i>new</i>')
    svc.appendTunnelLog('3', 'elsewhere')
    await nextTick()
    expect(view().textContent!.split('\n').at(-1)).toMatch(/\] <i>new<\/i>$/)
    expect(view().textContent).not.toContain('elsewhere')
    expect(view().querySelector('i')).toBeNull()
    await choose('99')
    expect(view().textContent).toBe('')
  })

  it('clearing empties the view and the selector until a tunnel speaks again', async () => {
    await open()
    await choose('12')
    await wrapper!.get('[data-test="clear-logs"]').trigger('click')
    await nextTick()
    expect(view().textContent).toBe('')
    expect(select().props('value')).toBe('all')
    expect(select().props('options')).toEqual([{ label: '全部日志', value: 'all' }])
    expect(localStorage.getItem('frpcLogs')).toBeNull()
    svc.appendTunnelLog('12', 'back')
    await nextTick()
    expect(select().props('options').map((o: any) => o.value)).toEqual(['all', '12'])
    expect(view().textContent).toContain('back')
  })

  it('auto-scroll follows the user: off when scrolled up, on again near the end', async () => {
    await open()
    const el = view()
    Object.defineProperty(el, 'scrollHeight', { value: 1000, configurable: true })
    Object.defineProperty(el, 'clientHeight', { value: 100, configurable: true })
    await new Promise((r) => requestAnimationFrame(() => r(null)))
    const scrollTo = async (top: number) => {
      el.scrollTop = top
      el.dispatchEvent(new Event('scroll'))
      await nextTick()
    }
    const on = () => wrapper!.findComponent(NSwitch).props('value')
    expect(on()).toBe(true)
    await scrollTo(849)
    expect(on()).toBe(false)
    svc.appendTunnelLog('3', 'while reading')
    await nextTick()
    expect(el.scrollTop).toBe(849)
    await scrollTo(850)
    expect(on()).toBe(true)
  })

  it.each([
    [600, 23],
    [1000, 43],
    [200, 23],
  ])('a window %i high shows %i rows', (height, rows) => expect(rowCount(height)).toBe(rows))
})

describe('saving the log', () => {
  function captureDownload() {
    const got: { blob?: Blob; name?: string } = {}
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b: any) => {
      got.blob = b
      return 'blob:pq://localhost/1'
    })
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      got.name = this.download
    })
    return got
  }

  it('writes a header and the plain text of the shown lines under a stamped name', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-04T05:06:07.089Z'))
    const got = captureDownload()
    await open()
    await choose('link-ab')
    await wrapper!.get('[data-test="save-logs"]').trigger('click')
    await flushPromises()
    expect(got.name).toBe('pelimor-qel-logs-tunnel-#link-ab-2026-03-04T05-06-07.txt')
    expect(got.blob!.type).toBe('text/plain;charset=utf-8')
    const text = await got.blob!.text()
    expect(text).toBe(
      [
        'Pelimor Qel 日志文件',
        'QEL版本: Beta v0.8.1 构建号：build.260107_1626_b62d79c',
        '生成时间: 2026-03-04T05:06:07.089Z',
        '平台: linux-x86_64',
        `用户代理: ${navigator.userAgent}`,
        '日志范围: 快速隧道 #link-ab',
        '日志条目数: 1',
        '='.repeat(80),
        '',
        '[12:00:01] [隧道 link-ab] quick',
      ].join('\n'),
    )
    expect(document.body.textContent).toContain('日志已成功保存到默认下载位置')
  })

  it('names the whole log by time alone and counts its lines', async () => {
    const got = captureDownload()
    await open()
    await wrapper!.get('[data-test="save-logs"]').trigger('click')
    const text = await got.blob!.text()
    expect(got.name).toMatch(/^pelimor-qel-logs-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.txt$/)
    expect(text).toContain('\n日志范围: 全部隧道\n日志条目数: 5\n')
    expect(text).toContain('[隧道 12] start proxy <web>')
  })

  it('keeps the line ends of a multi-line message, and a typed "<br>" as text', async () => {
    const got = captureDownload()
    await open()
    svc.appendSystemLog('下载进度\n50% <br> done')
    await flushPromises()
    await wrapper!.get('[data-test="save-logs"]').trigger('click')
    const text = await got.blob!.text()
    expect(text).toContain('\n日志条目数: 6\n')
    expect(text).toMatch(/\n\[12:00:01\] \[隧道 12\] heartbeat\n\[[^\]]+\] \[系统\] 下载进度\n50% <br> done$/)
  })

  it('shows the failure when the download cannot be made', async () => {
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
      throw new Error('blob refused')
    })
    bridge.on('get_qel_version', () => {
      throw '解析配置文件失败: x'
    })
    await open()
    await wrapper!.get('[data-test="save-logs"]').trigger('click')
    await flushPromises()
    expect(document.body.textContent).toContain('保存日志失败: blob refused')
  })
})

describe('log view colours', () => {
  const sgr = [...Array(8).keys()].flatMap((i) => [30 + i, 90 + i])
  const colourOf = (style: string, name: string) => {
    const d = style.split(';').find((x) => x.split(':')[0].trim() === name)
    return d ? parseColour(d.slice(d.indexOf(':') + 1)) : null
  }

  it.each(['light', 'dark'])('every colour of the table reads at 4.5:1 on the view in the %s theme', async (scheme) => {
    localStorage.setItem(
      'frpcLogs',
      [
        ...sgr.map((n) => `[12:00:01] [<span style="color: #2080f0">隧道 7</span>] ${ansiToHtml(`\x1b[${n}m颜色 ${n}`)}`),
        `[12:00:02] [<span style="color: #2080f0">隧道 7</span>] ${ansiToHtml('\x1b[47m白底')}`,
        '[12:00:03] [系统] <span style="color: #d03050">隧道 #7 发生错误</span>',
      ].join('\n'),
    )
    wrapper = mount(
      defineComponent({
        render: () =>
          h(NConfigProvider, { theme: scheme === 'dark' ? darkTheme : null }, () =>
            h(NMessageProvider, () => h(FrpcManager)),
          ),
      }),
      { attachTo: document.body, global: { plugins: [pinia] } },
    )
    await flushPromises()
    const viewBg = parseColour(view().style.background)
    const viewFg = parseColour(view().style.color)
    expect(viewBg).not.toBeNull()
    expect(viewFg).not.toBeNull()
    const spans = [...view().querySelectorAll('span')]
    expect(spans.length).toBe(sgr.length * 2 + 2 + 1)
    for (const s of spans) {
      const style = s.getAttribute('style') ?? ''
      const fg = colourOf(style, 'color') ?? viewFg!
      const bg = colourOf(style, 'background-color') ?? viewBg!
      expect(contrastRatio(fg, bg), `${s.textContent}: ${style}`).toBeGreaterThanOrEqual(4.5)
    }
    expect(contrastRatio(viewFg!, viewBg!)).toBeGreaterThanOrEqual(4.5)
  })

  it('keeps colours that already read as the client gave them', () => {
    const line = ansiToHtml('\x1b[32mok\x1b[0m')
    expect(readableMarkup(line)).toBe(line)
    expect(readableMarkup(ansiToHtml('\x1b[30mblack'))).not.toContain('rgb(0,0,0)')
  })
})
