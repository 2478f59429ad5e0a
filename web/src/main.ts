import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { makeRouter } from './router'
import { external } from './directives/external'
import { loadDeployment } from './services/deployment'
import './styles/app.css'

async function start() {
  await loadDeployment()
  const app = createApp(App)
  app.use(makeRouter())
  app.use(createPinia())
  app.directive('external', external)
  app.config.errorHandler = (err, instance, info) => {
    console.error('全局错误:', err)
    console.error('错误组件:', instance)
    console.error('错误信息:', info)
  }
  app.mount('#app')
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('app-frame-painted')))
}

start()
