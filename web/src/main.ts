import { makeApp } from './makeApp'
import { loadDeployment } from './services/deployment'
import './styles/app.css'

async function start() {
  await loadDeployment()
  makeApp().mount('#app')
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('app-frame-painted')))
}

start()
