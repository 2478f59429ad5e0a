// DNS-over-HTTPS resolvers offered for the tunnel client; the value is what DOH_ADDR gets.
export const DEFAULT_DOH_RESOLVER = '223.5.5.5'

export interface DohChoice {
  label: string
  value: string
}

export const DOH_CHOICES: DohChoice[] = [
  { label: `默认 Ali(${DEFAULT_DOH_RESOLVER})`, value: '' },
  { label: 'DNSPod Public DNS(doh.pub)', value: 'doh.pub' },
  { label: 'Cloudflare(1.1.1.1)', value: '1.1.1.1' },
  { label: 'Ali (223.6.6.6)', value: '223.6.6.6' },
  { label: 'Google(8.8.8.8)', value: '8.8.8.8' },
  { label: '114DNS(114.114.114.114)', value: '114.114.114.114' },
  { label: 'Quad9(9.9.9.9)', value: '9.9.9.9' },
]

// The address DoH resolves with: the chosen one, or the default for an empty or missing value.
export const dohAddressShown = (value: string | null | undefined) => (value ? value : DEFAULT_DOH_RESOLVER)
