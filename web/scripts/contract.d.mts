export interface ContractArg {
  key: string
  reader: string
}
export interface Contract {
  commands: { name: string; run: 'sync' | 'async'; args: ContractArg[]; answer: string }[]
  events: { name: string; payload: string }[]
}
export const contractPath: string
export const modulePath: string
export function contractSource(contract: Contract): string
export function readContract(): Contract
