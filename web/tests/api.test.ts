import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge } from './fakeBridge'
import { ExpiringStorage } from '../src/services/storage'
import * as api from '../src/services/api'
import { callApi } from '../src/services/api'

let bridge: FakeBridge
beforeEach(() => {
  localStorage.clear()
  bridge = new FakeBridge()
})
afterEach(() => {
  bridge.stop()
  vi.useRealTimers()
})

const signIn = (token = 'tok-1') => {
  ExpiringStorage.set('authorization', token, { expires: 7 })
  localStorage.setItem('userToken', token)
}
const answer = (data: unknown, headers: Record<string, string> = {}) =>
  bridge.on('proxy_api', () => ({ data, headers }))

describe('callApi', () => {
  it('refuses without a stored authorization and calls nothing', async () => {
    await expect(callApi('getUserInfo', { method: 'POST' })).rejects.toThrow('未登录')
    expect(bridge.calls).toEqual([])
  })

  it('refuses once the stored authorization has expired, and every action says 未登录', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'))
    signIn()
    vi.setSystemTime(new Date('2026-01-09T00:00:00Z'))
    for (const call of [api.getUserInfo, api.getNodeList, api.getSignInfo]) {
      expect(await call()).toEqual({ data: null, flag: false, msg: '未登录' })
    }
    expect(await api.getUserProxies()).toEqual({ data: { list: [], total: 0 }, flag: false, msg: '未登录' })
    expect(bridge.calls).toEqual([])
    expect(localStorage.getItem('userToken')).toBeNull()
  })

  it('sends the action with the stored authorization, which wins over the caller', async () => {
    signIn('tok-1')
    answer({ flag: true, msg: 'ok', data: 1 })
    const got = await callApi('getUserProxies', {
      method: 'POST',
      headers: { authorization: 'forged', 'X-Extra': 'y' },
      body: { a: 1 },
    })
    expect(got).toEqual({ flag: true, msg: 'ok', data: 1 })
    expect(bridge.calls[0]).toEqual({
      cmd: 'proxy_api',
      args: {
        url: 'getUserProxies',
        method: 'POST',
        headers: { 'X-Extra': 'y', Authorization: 'tok-1' },
        body: { a: 1 },
      },
    })
  })

  it('leaves the body out when none is given and defaults to GET', async () => {
    signIn()
    answer({ flag: true, msg: '' })
    await callApi('getNodeStatus')
    expect(bridge.calls[0].args).toEqual({ url: 'getNodeStatus', method: 'GET', headers: { Authorization: 'tok-1' } })
  })

  const refreshes: [string, Record<string, string>, string][] = [
    ['a new value in any letter case replaces the stored one, bare', { AuThOrIzAtIoN: 'tok-2' }, 'tok-2'],
    ['the same value changes nothing', { authorization: 'tok-1' }, 'wrapped'],
    ['an empty value changes nothing', { authorization: '' }, 'wrapped'],
    ['no such header changes nothing', { 'content-type': 'application/json' }, 'wrapped'],
  ]
  it.each(refreshes)('authorization refresh: %s', async (_name, headers, expected) => {
    signIn('tok-1')
    const before = localStorage.getItem('authorization')
    answer({ flag: true, msg: '' }, headers)
    await callApi('getUserInfo', { method: 'POST', body: {} })
    const after = localStorage.getItem('authorization')
    if (expected === 'wrapped') expect(after).toBe(before)
    else expect(after).toBe(expected)
  })

  const expiredTexts: [string, boolean][] = [
    ['登录失效，请重新登录', true],
    ['用户未登录', true],
    ['Token 失效', true],
    ['凭证失效', true],
    ['401 UNAUTHORIZED', true],
    ['token失效', false],
    ['隧道不存在', false],
  ]
  it.each(expiredTexts)('a refusal saying "%s" ends the sign-in: %s', async (msg, ends) => {
    signIn()
    answer({ flag: false, msg, data: null })
    expect(await callApi('getUserInfo', { method: 'POST' })).toEqual({ flag: false, msg, data: null })
    expect(localStorage.getItem('authorization') === null).toBe(ends)
    expect(localStorage.getItem('userToken') === null).toBe(ends)
  })

  it('a success whose message looks like an expiry keeps the sign-in', async () => {
    signIn()
    answer({ flag: true, msg: '登录失效' })
    await callApi('getUserInfo')
    expect(localStorage.getItem('authorization')).not.toBeNull()
  })

  it('passes a native failure on unchanged and never reads it as an expiry', async () => {
    signIn()
    bridge.on('proxy_api', () => {
      throw 'error sending request: unauthorized 未登录'
    })
    await expect(callApi('getUserInfo')).rejects.toBe('error sending request: unauthorized 未登录')
    expect(localStorage.getItem('authorization')).not.toBeNull()
  })
})

describe('action calls never fail', () => {
  it('turn a native failure into an envelope with flag false', async () => {
    signIn()
    bridge.on('proxy_api', () => {
      throw '不支持的HTTP方法'
    })
    expect(await api.getUserInfo()).toEqual({ data: null, flag: false, msg: '未知错误' })
    expect(await api.getUserProxies()).toEqual({ data: { list: [], total: 0 }, flag: false, msg: '未知错误' })
    expect(await api.changeProxy(3, true)).toEqual({ data: null, flag: false, msg: '未知错误' })
    expect(localStorage.getItem('authorization')).not.toBeNull()
  })

  const empties: [string, unknown][] = [
    ['null body', null],
    ['empty text', ''],
    ['false', false],
    ['zero', 0],
  ]
  it.each(empties)('an answer of %s is an empty response', async (_n, data) => {
    signIn()
    answer(data)
    expect(await api.getNodeStatus()).toEqual({ data: null, flag: false, msg: 'API 返回了空响应' })
  })

  it('return the service refusal as it came', async () => {
    signIn()
    answer({ flag: false, msg: '隧道名已存在', data: { x: 1 } })
    expect(await api.editProxy({ proxy_id: 1 } as any)).toEqual({ flag: false, msg: '隧道名已存在', data: { x: 1 } })
  })

  const queries: [string, () => Promise<unknown>, unknown][] = [
    ['getUserInfo', () => api.getUserInfo(), null],
    ['getSignInfo', () => api.getSignInfo(), null],
    ['getUserProxies', () => api.getUserProxies(), { list: [], total: 0 }],
    ['getNodeList', () => api.getNodeList(), null],
    ['getNodeStatus', () => api.getNodeStatus(), null],
  ]
  it.each(queries)('%s that the service never answers gives up after the query time limit', async (_n, call, data) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    signIn()
    bridge.on('proxy_api', () => new Promise(() => {}))
    let got: unknown
    call().then((r) => (got = r))
    await vi.advanceTimersByTimeAsync(api.QUERY_TIMEOUT_MS - 1)
    expect(got).toBeUndefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(got).toEqual({ data, flag: false, msg: '请求超时' })
    expect(localStorage.getItem('userToken')).toBe('tok-1')
  })

  it('an action that changes something waits for its answer however long it takes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    signIn()
    let release: (v: unknown) => void = () => {}
    bridge.on('proxy_api', () => new Promise((r) => (release = r)))
    let got: unknown
    api.changeProxy(3, true).then((r) => (got = r))
    await vi.advanceTimersByTimeAsync(api.QUERY_TIMEOUT_MS * 4)
    expect(got).toBeUndefined()
    release({ data: { flag: true, msg: '已启用' }, headers: {} })
    await vi.advanceTimersByTimeAsync(0)
    expect(got).toEqual({ flag: true, msg: '已启用' })
  })

  it('a failed list gives a fresh empty list every time', async () => {
    const a = await api.getUserProxies()
    a.data!.list.push({} as any)
    const b = await api.getUserProxies()
    expect(b.data).toEqual({ list: [], total: 0 })
  })

  it('newProxy sends the form without proxy_id and the form loses it', async () => {
    signIn()
    answer({ flag: true, msg: '创建成功' })
    const form: any = { proxy_id: 9, name: 'web', node_id: 2, type: 'tcp' }
    expect(await api.newProxy(form)).toEqual({ flag: true, msg: '创建成功' })
    expect(form).not.toHaveProperty('proxy_id')
    expect(bridge.calls[0].args.body).toEqual({ name: 'web', node_id: 2, type: 'tcp' })
  })

  const table: [string, () => Promise<unknown>, string, unknown][] = [
    ['getUserInfo', () => api.getUserInfo(), 'POST', {}],
    ['logout', () => api.logout(), 'POST', {}],
    ['getSignInfo', () => api.getSignInfo(), 'POST', {}],
    ['getUserProxies', () => api.getUserProxies(), 'POST', {}],
    ['removeProxy', () => api.removeProxy(5), 'POST', { proxy_id: 5 }],
    ['changeProxy', () => api.changeProxy(5, false), 'POST', { proxy_id: 5, proxy_do: false }],
    ['getNodeList', () => api.getNodeList(), 'POST', {}],
    ['getNodeStatus', () => api.getNodeStatus(), 'GET', {}],
  ]
  it.each(table)('%s goes out with its method and body', async (action, run, method, body) => {
    signIn()
    answer({ flag: true, msg: '' })
    await run()
    expect(bridge.calls[0].args).toMatchObject({ url: action, method, body })
  })
})

describe('the time limit of queries', () => {
  // The native side ends the same queries after the same time, so a host that never
  // answers holds no native request longer than the page waits for it.
  it('is the native one, for the same actions', async () => {
    const { readFileSync } = await import('node:fs')
    const { resolve } = await import('node:path')
    const native = (file: string) => readFileSync(resolve(__dirname, '../../src/access', file), 'utf8')
    const limit = /kQueryTimeoutMs = ([\d']+);/.exec(native('api_proxy.h'))
    expect(Number(limit?.[1].replaceAll("'", ''))).toBe(api.QUERY_TIMEOUT_MS)
    const body = /bool is_query_action[^{]*\{[^}]*\{([^}]*)\}/.exec(native('api_proxy.cpp'))
    const nativeQueries = [...(body?.[1] ?? '').matchAll(/"(\w+)"/g)].map((m) => m[1]).sort()
    const page = readFileSync(resolve(__dirname, '../src/services/api.ts'), 'utf8')
    const pageQueries = [...page.matchAll(/action<[^(]*\('(\w+)'[^)]*QUERY_TIMEOUT_MS\)/g)].map((m) => m[1]).sort()
    expect(pageQueries.length).toBeGreaterThan(0)
    expect(nativeQueries).toEqual(pageQueries)
  })
})
