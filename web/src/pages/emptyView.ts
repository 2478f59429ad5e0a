import { defineComponent, h } from 'vue'

// Stands in for a screen that is not built yet: an empty element named for its route.
export function emptyView(name: string) {
  return defineComponent({
    name,
    render: () => h('div', { 'data-test': `page-${name}` }),
  })
}
