// Writes src/native/contract.ts, the page's types of the contract between page and native
// side, from contract/contract.json: each command's arguments and answer, each event's payload.
// Run after changing the contract: npm run contract
import { readFileSync, writeFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
export const contractPath = resolve(here, '../../contract/contract.json')
export const modulePath = resolve(here, '../src/native/contract.ts')

// The page's view of each native argument reader: [type, optional].
const readers = {
  text: ['string', false],
  boolean: ['boolean', false],
  port: ['number', false],
  any: ['unknown', false],
  optional_text: ['string | null', true],
  optional_json: ['unknown', true],
}

const builtins = new Set(['Record', 'Array'])

// "frpc-log-<id>" names every event whose name starts "frpc-log-".
function eventKey(name) {
  const pattern = name.replace(/<\w+>/g, '${string}')
  return pattern === name ? `'${name}'` : `[name: \`${pattern}\`]`
}

export function contractSource(contract) {
  const named = new Set()
  const note = (type) => {
    for (const [word] of type.matchAll(/\b[A-Z]\w*/g)) if (!builtins.has(word)) named.add(word)
    return type
  }
  const args = contract.commands.map(({ name, args }) => {
    if (args.length === 0) return `  ${name}: Record<string, never>`
    const fields = args.map(({ key, reader }) => {
      if (!(reader in readers)) throw new Error(`argument ${key} of ${name}: no reader "${reader}"`)
      const [type, optional] = readers[reader]
      return `${key}${optional ? '?' : ''}: ${type}`
    })
    return `  ${name}: { ${fields.join('; ')} }`
  })
  const answers = contract.commands.map(({ name, answer }) => `  ${name}: ${note(answer)}`)
  const events = contract.events.map(({ name, payload }) => `  ${eventKey(name)}: ${note(payload)}`)
  const imports = [...named].sort()
  return [
    '// Made by web/scripts/contract.mjs from contract/contract.json (npm run contract); not edited by hand.',
    ...(imports.length ? ['import type {', ...imports.map((n) => `  ${n},`), "} from '../services/types'", ''] : []),
    '// The arguments each program command reads.',
    'export interface CommandArgs {',
    ...args,
    '}',
    '',
    '// What each program command answers.',
    'export interface CommandAnswers {',
    ...answers,
    '}',
    '',
    'export type CommandName = keyof CommandAnswers',
    '',
    '// The events the native side delivers to the page, by name, with their payloads.',
    'export interface NativeEvents {',
    ...events,
    '}',
    '',
    'export type EventName = keyof NativeEvents',
    '',
  ].join('\n')
}

export function readContract() {
  return JSON.parse(readFileSync(contractPath, 'utf8'))
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(modulePath, contractSource(readContract()))
}
