import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import { emptyView } from './pages/emptyView'
import FrpcManager from './pages/FrpcManager.vue'
import ProxyList from './pages/ProxyList.vue'
import CreateProxy from './pages/CreateProxy.vue'
import Home from './pages/Home.vue'
import Network from './pages/Network.vue'
import Info from './pages/Info.vue'

const Login = emptyView('Login')

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  { path: '/home', name: 'Home', component: Home },
  { path: '/createproxy', name: 'CreateProxy', component: CreateProxy },
  { path: '/proxylist', name: 'ProxyList', component: ProxyList },
  { path: '/login', name: 'Login', component: Login },
  { path: '/frpc', name: 'FrpcManager', component: FrpcManager },
  { path: '/network', name: 'Network', component: Network },
  { path: '/settings', name: 'Settings', component: emptyView('Settings') },
  { path: '/info', name: 'Info', component: Info },
  { path: '/oauth_callback', component: Login },
]

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}
