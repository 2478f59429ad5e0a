import { createApp } from 'vue'
import { createPinia, type Pinia } from 'pinia'
import App from './App.vue'
import { makeRouter } from './router'
import { external } from './directives/external'

// The application as the page starts it, ready to mount.
export function makeApp(router = makeRouter(), pinia: Pinia = createPinia()) {
  const app = createApp(App)
  app.use(router)
  app.use(pinia)
  app.directive('external', external)
  app.config.errorHandler = (err, instance, info) => {
    console.error('全局错误:', err)
    console.error('错误组件:', instance)
    console.error('错误信息:', info)
  }
  return app
}
