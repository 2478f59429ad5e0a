import { afterEach, describe, expect, it, vi } from 'vitest'
import { endpoint, loadDeployment, setDeployment } from '../src/services/deployment'

const serve = (status: number, body: string) =>
  vi.fn(async (url: string) => {
    expect(url).toBe('/deployment.json')
    return new Response(body, { status, headers: { 'content-type': 'application/json' } })
  }) as unknown as typeof fetch

afterEach(() => {
  setDeployment({})
  vi.restoreAllMocks()
})

describe('service hosts', () => {
  it('reads the record from the page origin and gives addresses without a trailing slash', async () => {
    await loadDeployment(
      serve(200, JSON.stringify({ dev_api: 'http://127.0.0.1:4567/', console: 'https://c.test', port: 5 })),
    )
    expect(endpoint('dev_api')).toBe('http://127.0.0.1:4567')
    expect(endpoint('console')).toBe('https://c.test')
    expect(endpoint('public_api')).toBe('')
  })

  const broken: [string, number, string][] = [
    ['an error status', 404, '{"dev_api":"https://wrong.test"}'],
    ['a body that is not JSON', 200, '<html>'],
    ['a JSON array', 200, '["https://wrong.test"]'],
  ]
  it.each(broken)('keeps the record it had on %s', async (_n, status, body) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    setDeployment({ dev_api: 'https://kept.test' })
    await loadDeployment(serve(status, body))
    expect(endpoint('dev_api')).toBe('https://kept.test')
  })
})
