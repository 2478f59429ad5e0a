// Colour contrast as WCAG 2 defines it, and the nearest colour that meets a given ratio.
export type Rgb = [number, number, number]

export function parseColour(text: string): Rgb | null {
  const t = text.trim().toLowerCase()
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t)
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1]
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb
  }
  const rgb = /^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$/.exec(t)
  if (rgb) {
    const v = rgb.slice(1).map(Number)
    return v.every((c) => c <= 255) ? (v as Rgb) : null
  }
  return null
}

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

// `fg` itself when it reads at `min` against `bg`; otherwise `fg` mixed with white or black,
// whichever stands further from `bg`, just far enough to reach `min`.
export function readableOn(fg: Rgb, bg: Rgb, min = 4.5): Rgb {
  if (contrastRatio(fg, bg) >= min) return fg
  const white: Rgb = [255, 255, 255]
  const black: Rgb = [0, 0, 0]
  const toward = contrastRatio(white, bg) >= contrastRatio(black, bg) ? white : black
  const mix = (t: number) => fg.map((c, i) => Math.round(c + (toward[i] - c) * t)) as Rgb
  let lo = 0
  let hi = 1
  for (let i = 0; i < 16; i++) {
    const mid = (lo + hi) / 2
    if (contrastRatio(mix(mid), bg) >= min) hi = mid
    else lo = mid
  }
  return mix(hi)
}
