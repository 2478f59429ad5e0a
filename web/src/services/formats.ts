// Display texts of bandwidth and traffic, in the service's own units.

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB']
const BINARY_UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB', 'ZiB', 'YiB']

function scaled(bytes: number): [number, number] {
  let k = 0
  while (bytes >= 1024 ** (k + 1) && k < BYTE_UNITS.length - 1) k++
  return [bytes / 1024 ** k, k]
}

const amount = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

// A limit in KiB/s, as the account card and the home page show it before " Mbps":
// 1280 → "10", 1250 → "9.765625", 100 → "800Kb", 0 → "0b".
export function bandwidthText(kibPerSecond: unknown): string {
  const [n, k] = scaled(amount(kibPerSecond) * 1024 * 8)
  return `${n}${BYTE_UNITS[k]}`.replace('B', 'b').replace('Mb', '')
}

// A pair of limits as one cell: "10 Mbps / 20 Mbps ".
export const bandwidthPairText = (out: unknown, inward: unknown) =>
  `${bandwidthText(out)} Mbps / ${bandwidthText(inward)} Mbps `

// Remaining traffic in MiB: 1536 → "1.50GiB", 0 → "0.00B".
export function trafficText(mib: unknown): string {
  const [n, k] = scaled(amount(mib) * 1024 * 1024)
  // toFixed rounds binary fractions such as 1.005 down; halves go up here.
  return `${(Math.round(n * 100 + 1e-9) / 100).toFixed(2)}${BINARY_UNITS[k]}`
}

// A node's bandwidth tag: 1024 → "1Gbps", 100 → "100Mbps", with " * <n>" for a multiplier.
export function nodeBandwidthText(mbps: number, magnification = 1): string {
  const base = mbps === 1024 ? '1Gbps' : `${mbps}Mbps`
  return magnification === 1 ? base : `${base} * ${magnification}`
}
