import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { proxy } from './tunnelFixtures'
import Infomation from '../src/components/tunnel/Infomation.vue'

let wrapper: VueWrapper | undefined

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

function open(over: Parameters<typeof proxy>[0]) {
  wrapper = mount(Infomation, { props: { proxy: proxy(over), copyFallback: () => {} }, attachTo: document.body })
  return wrapper
}

// The cell beside a label of the first description list.
function valueOf(label: string) {
  const labels = wrapper!.findAll('.n-descriptions-table-header')
  const at = labels.findIndex((l) => l.text() === label)
  expect(at, label).toBeGreaterThanOrEqual(0)
  return labels[at].element.nextElementSibling!.textContent!.trim()
}

describe('tunnel details', () => {
  it.each([
    [7, '香港 1', '#7 香港 1'],
    [7, '#7 香港 1', '#7 香港 1'],
    [7, '#71 东京', '#7 #71 东京'],
    [12, '#12', '#12'],
  ])('names node %i "%s" as "%s"', (nid, friendlyNode, shown) => {
    open({ nid, friendlyNode })
    expect(valueOf('节点')).toBe(shown)
  })

  it('keeps every label on one line', () => {
    open({ proxyType: 'http', remotePort: 8080, domain: '["a.example.com"]' })
    const labels = wrapper!.findAll('.n-descriptions')[0].findAll('.n-descriptions-table-header')
    expect(labels.map((l) => l.text())).toEqual(['ID', '映射对象', '节点', '远程端口'])
    for (const l of labels) expect((l.element as HTMLElement).style.whiteSpace, l.text()).toBe('nowrap')
  })
})
