import { makeApp } from './makeApp'
import { pages } from './router'
import { loadDeployment } from './services/deployment'
import { isLoggedIn } from './services/storage'
import './styles/app.css'

async function start() {
  // Without a stored sign-in the start ends on the settings page: its file is fetched and run
  // while the deployment is read, not after the first screen has mounted.
  if (!isLoggedIn()) pages.Settings().catch(() => {})
  await loadDeployment()
  makeApp().mount('#app')
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('app-frame-painted')))
}

start()
