import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { ExpiringStorage, clearLocalLogin, handleInvalidSession, isLoggedIn } from '../src/services/storage'
import { makeRouter } from '../src/router'


beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => vi.useRealTimers())

describe('ExpiringStorage', () => {
  it('keeps a value for the given days and drops it once they have passed', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'))
    ExpiringStorage.set('authorization', 'tok', { expires: 7 })
    expect(JSON.parse(localStorage.getItem('authorization')!)).toEqual({
      value: 'tok',
      expires: Date.parse('2026-01-08T00:00:00Z'),
    })
    vi.setSystemTime(Date.parse('2026-01-08T00:00:00Z') - 1)
    expect(ExpiringStorage.get('authorization')).toBe('tok')
    expect(isLoggedIn()).toBe(true)
    vi.setSystemTime(Date.parse('2026-01-08T00:00:00Z') + 1)
    expect(ExpiringStorage.get('authorization')).toBeUndefined()
    expect(localStorage.getItem('authorization')).toBeNull()
    expect(isLoggedIn()).toBe(false)
  })

  it('takes a point in time as the expiry', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'))
    ExpiringStorage.set('k', 'v', { expires: new Date('2026-01-01T00:00:10Z') })
    vi.advanceTimersByTime(9_000)
    expect(ExpiringStorage.get('k')).toBe('v')
    vi.advanceTimersByTime(2_000)
    expect(ExpiringStorage.get('k')).toBeUndefined()
  })

  it('stores bare text without the option', () => {
    ExpiringStorage.set('k', 'plain')
    expect(localStorage.getItem('k')).toBe('plain')
  })

  const stored: [string, string, string | undefined][] = [
    ['expires 0 never expires', JSON.stringify({ value: 'a', expires: 0 }), 'a'],
    ['expires null never expires', JSON.stringify({ value: 'a', expires: null }), 'a'],
    ['corrupt JSON is a bare value', '{"value":"a","expires":', '{"value":"a","expires":'],
    ['a number is a bare value', '42', '42'],
    ['the text null is a bare value', 'null', 'null'],
    ['an object without expires is a bare value', '{"value":"a"}', '{"value":"a"}'],
    ['an array is a bare value', '["value","expires"]', '["value","expires"]'],
    ['empty text is nothing', '', undefined],
  ]
  it.each(stored)('%s', (_name, raw, expected) => {
    localStorage.setItem('k', raw)
    expect(ExpiringStorage.get('k')).toBe(expected)
    expect(localStorage.getItem('k')).toBe(raw)
  })

  it('reads nothing and writes nothing when storage refuses, without throwing', () => {
    const get = vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    const set = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(ExpiringStorage.get('authorization')).toBeUndefined()
    expect(() => ExpiringStorage.set('authorization', 'x', { expires: 7 })).not.toThrow()
    expect(set).toHaveBeenCalled()
    expect(err).toHaveBeenCalledTimes(2)
    get.mockRestore()
    set.mockRestore()
    err.mockRestore()
  })
})

describe('sign-in state', () => {
  it('clears both the authorization and its copy', () => {
    ExpiringStorage.set('authorization', 'a', { expires: 7 })
    localStorage.setItem('userToken', 'a')
    localStorage.setItem('backgroundBlur', '40')
    clearLocalLogin()
    expect(localStorage.getItem('authorization')).toBeNull()
    expect(localStorage.getItem('userToken')).toBeNull()
    expect(localStorage.getItem('backgroundBlur')).toBe('40')
  })

  it('remembers the route with its query and goes to the settings page', async () => {
    const router = makeRouter(createMemoryHistory())
    await router.push('/proxylist?tab=2')
    localStorage.setItem('authorization', 'a')
    localStorage.setItem('userToken', 'a')
    handleInvalidSession(router)
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/settings'))
    expect(sessionStorage.getItem('redirectPath')).toBe('/proxylist?tab=2')
    expect(isLoggedIn()).toBe(false)
    expect(localStorage.getItem('userToken')).toBeNull()
  })

  it('stays on the settings page when already there', async () => {
    const router = makeRouter(createMemoryHistory())
    await router.push('/settings')
    const push = vi.spyOn(router, 'push')
    await handleInvalidSession(router)
    expect(push).not.toHaveBeenCalled()
    expect(sessionStorage.getItem('redirectPath')).toBe('/settings')
  })
})
