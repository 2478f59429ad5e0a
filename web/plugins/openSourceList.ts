// Build-time facts for the About page, as the virtual module "virtual:open-source": the
// launcher's own details from web/package.json, and every package of its production
// dependency tree as installed in node_modules, with the range asked for, the licence and
// the source repository.
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import type { Plugin } from 'vite'

export interface OpenSourceComponent {
  name: string
  version: string
  range: string
  license: string
  repository: string
}

export interface ProjectDetails {
  name: string
  version: string
  license: string
  repository: string
  authors: string[]
}

export interface OpenSourceFacts {
  project: ProjectDetails
  components: OpenSourceComponent[]
}

type Manifest = Record<string, any>

function readManifest(dir: string): Manifest | null {
  try {
    return JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8'))
  } catch {
    return null
  }
}

// A repository field as a web address: "git+https://…/x.git", "git://…", "git@host:a/b",
// "github:a/b", "a/b" and {url} forms; "" when there is none.
export function repositoryUrl(field: unknown): string {
  const raw = typeof field === 'string' ? field : (field as { url?: unknown } | null)?.url
  if (typeof raw !== 'string' || !raw.trim()) return ''
  let text = raw.trim()
  const hosts: Record<string, string> = {
    github: 'https://github.com/',
    gitlab: 'https://gitlab.com/',
    bitbucket: 'https://bitbucket.org/',
  }
  const short = /^(?:(github|gitlab|bitbucket):)?([\w.-]+\/[\w.-]+)$/.exec(text)
  if (short) return hosts[short[1] ?? 'github'] + short[2]
  text = text
    .replace(/^git\+/, '')
    .replace(/^git:\/\//, 'https://')
    .replace(/^ssh:\/\/git@/, 'https://')
    .replace(/^git@([^:]+):/, 'https://$1/')
    .replace(/\.git$/, '')
    .replace(/\/+$/, '')
  return /^https?:\/\//.test(text) ? text : ''
}

// "MIT", {type: "MIT"}, or the old list form [{type}, …] joined with " OR "; "" when none.
export function licenseText(manifest: Manifest): string {
  const one = (v: unknown) => (typeof v === 'string' ? v : typeof (v as any)?.type === 'string' ? (v as any).type : '')
  if (manifest.license) return one(manifest.license)
  if (Array.isArray(manifest.licenses)) return manifest.licenses.map(one).filter(Boolean).join(' OR ')
  return ''
}

function personName(p: unknown): string {
  if (typeof p === 'string') return p.replace(/\s*[<(].*$/, '').trim()
  const name = (p as { name?: unknown } | null)?.name
  return typeof name === 'string' ? name.trim() : ''
}

// Node's lookup: node_modules of the asking package, then of each folder above it up to root.
function resolvePackage(name: string, from: string, root: string): string | null {
  let dir = from
  for (;;) {
    const candidate = path.join(dir, 'node_modules', name)
    if (existsSync(path.join(candidate, 'package.json'))) return candidate
    if (dir === root) return null
    const up = path.dirname(dir)
    if (up === dir || !up.startsWith(root)) return null
    dir = up
  }
}

export function collectOpenSource(folder: string): OpenSourceFacts {
  const root = path.resolve(folder)
  const own = readManifest(root) ?? {}
  const authors = [own.author, ...(Array.isArray(own.contributors) ? own.contributors : [])]
    .map(personName)
    .filter(Boolean)
  const project: ProjectDetails = {
    name: typeof own.name === 'string' ? own.name : '',
    version: typeof own.version === 'string' ? own.version : '',
    license: licenseText(own),
    repository: repositoryUrl(own.repository) || (typeof own.homepage === 'string' ? own.homepage : ''),
    authors,
  }

  const found = new Map<string, { manifest: Manifest; ranges: Set<string> }>()
  const queue: [string, string, string][] = Object.entries(own.dependencies ?? {}).map(
    ([name, range]) => [name, String(range), root],
  )
  while (queue.length) {
    const [name, range, from] = queue.shift()!
    // Type declarations ship no code into the page.
    if (name.startsWith('@types/')) continue
    const dir = resolvePackage(name, from, root)
    if (!dir) continue
    const seen = found.get(dir)
    if (seen) {
      seen.ranges.add(range)
      continue
    }
    const manifest = readManifest(dir)
    if (!manifest) continue
    found.set(dir, { manifest, ranges: new Set([range]) })
    for (const [dep, r] of Object.entries({ ...manifest.optionalDependencies, ...manifest.dependencies })) {
      queue.push([dep, String(r), dir])
    }
  }

  const components = [...found.values()]
    .map(({ manifest, ranges }) => ({
      name: String(manifest.name),
      version: String(manifest.version ?? ''),
      range: [...ranges].join(' || '),
      license: licenseText(manifest),
      repository: repositoryUrl(manifest.repository) || (typeof manifest.homepage === 'string' ? manifest.homepage : ''),
    }))
    .sort((a, b) => a.name.localeCompare(b.name) || a.version.localeCompare(b.version))
  return { project, components }
}

const ID = 'virtual:open-source'
const RESOLVED = '\0' + ID

export function openSourceList(root: string): Plugin {
  return {
    name: 'pq-open-source-list',
    resolveId: (id) => (id === ID ? RESOLVED : undefined),
    load(id) {
      if (id !== RESOLVED) return undefined
      return `export default ${JSON.stringify(collectOpenSource(root))}`
    },
  }
}
