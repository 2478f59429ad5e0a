declare module 'virtual:open-source' {
  import type { OpenSourceFacts } from '../plugins/openSourceList'
  const facts: OpenSourceFacts
  export default facts
}
