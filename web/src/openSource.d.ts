declare module 'virtual:open-source' {
  const facts: import('../plugins/openSourceList').OpenSourceFacts
  export default facts
}
