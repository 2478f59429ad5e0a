import { createApp, h } from 'vue'

createApp({ render: () => h('div', { 'data-test': 'app' }, 'Pelimor Qel') }).mount('#app')
