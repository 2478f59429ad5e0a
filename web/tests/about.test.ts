import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { FakeBridge } from './fakeBridge'
import { tearDownPage } from './pageTeardown'
import Info from '../src/pages/Info.vue'
import { external } from '../src/directives/external'
import { setDeployment } from '../src/services/deployment'
import facts from 'virtual:open-source'

let bridge: FakeBridge
let wrapper: VueWrapper | undefined

beforeEach(() => {
  setDeployment({ operator_site: 'https://www.operator.example.test' })
  bridge = new FakeBridge()
    .on('get_qel_version', () => '0.8.1')
    .on('get_system_info', () => 'linux-x86_64')
    .on('get_build_info', () => 'build.260107_1626_b62d79c')
    .on('plugin:opener|open_url', () => null)
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  tearDownPage(wrapper, bridge)
  wrapper = undefined
})

async function open() {
  wrapper = mount(Info, { global: { directives: { external } }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
const cell = (name: string) => wrapper!.get(`[data-test="about-${name}"]`).text()

describe('About page', () => {
  it('shows the version, system and build', async () => {
    await open()
    expect(cell('version')).toBe('Beta v0.8.1')
    expect(cell('system')).toBe('linux-x86_64')
    expect(cell('build')).toBe('build.260107_1626_b62d79c')
    expect(wrapper!.get('[data-test="about-banner"]').text()).toContain('Pelimor Veyra')
  })

  it('keeps the cells after a failing command empty and the version shown', async () => {
    bridge.on('get_system_info', () => {
      throw '不可用'
    })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    expect(cell('version')).toBe('Beta v0.8.1')
    expect(cell('system')).toBe('')
    expect(cell('build')).toBe('')
    expect(bridge.callsOf('get_build_info')).toEqual([])
    expect(err.mock.calls[0][0]).toBe('获取版本信息失败:')
  })

  it('reads "获取失败" while the version cannot be had', async () => {
    bridge.on('get_qel_version', () => {
      throw '解析配置文件失败: x'
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await open()
    expect(cell('version')).toBe('Beta v获取失败')
  })

  it('opens the sponsor list in the desktop browser', async () => {
    await open()
    await wrapper!.get('[data-test="about-sponsor-link"]').trigger('click')
    await flushPromises()
    expect(bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual([
      'https://www.operator.example.test/sponsor',
    ])
    expect(cell('sponsor')).toContain('您的每一笔赞助都将用于本项目的开发并标注在 赞助者列表。')
  })

  it('lists the open-source components of the build when the section is opened', async () => {
    await open()
    expect(wrapper!.find('[data-test="about-open-source"]').exists()).toBe(false)
    await wrapper!.get('[data-test="about-open-source-section"] .n-collapse-item__header-main').trigger('click')
    await flushPromises()
    const rows = wrapper!.findAll('[data-test="about-open-source"] .n-list-item')
    expect(rows).toHaveLength(facts.components.length)
    const vue = facts.components.find((c) => c.name === 'vue')!
    const row = rows.find((r) => r.text().includes(`vue@${vue.range}`))!
    expect(row.text()).toContain('https://github.com/vuejs/core')
    expect(row.text()).toContain('MIT')
  })

  describe('the project details', () => {
    const declared = { ...facts.project, authors: [...facts.project.authors] }
    afterEach(() => Object.assign(facts.project, declared))

    it.each([
      [
        'all declared',
        { repository: 'https://example.test/qel', license: 'MIT', authors: ['甲', '乙'] },
        ['源代码：https://example.test/qel', '许可协议：MIT', '作者：甲、乙', '版权声明：Copyright © 甲、乙'],
      ],
      ['a licence alone', { repository: '', license: 'GPL-3.0', authors: [] }, ['许可协议：GPL-3.0']],
      ['nothing declared', { repository: '', license: '', authors: [] }, null],
    ])('shows a row only for what is declared: %s', async (_, project, lines) => {
      Object.assign(facts.project, project)
      await open()
      const block = wrapper!.find('[data-test="about-project"]')
      if (lines === null) {
        expect(block.exists()).toBe(false)
      } else {
        expect(block.findAll(':scope > div').map((d) => d.text())).toEqual(lines)
      }
      expect(wrapper!.text()).not.toContain('未在仓库中声明')
    })
  })
})
