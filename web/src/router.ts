import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'
import Home from './pages/Home.vue'

// The first screen comes with the frame; every other page is its own file, loaded when it is
// first opened: nothing of a page that is never opened is run or kept.
const pages = {
  CreateProxy: () => import('./pages/CreateProxy.vue'),
  ProxyList: () => import('./pages/ProxyList.vue'),
  FrpcManager: () => import('./pages/FrpcManager.vue'),
  Network: () => import('./pages/Network.vue'),
  Info: () => import('./pages/Info.vue'),
  Settings: () => import('./pages/Settings.vue'),
  Login: () => import('./pages/Login.vue'),
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  { path: '/home', name: 'Home', component: Home },
  { path: '/createproxy', name: 'CreateProxy', component: pages.CreateProxy },
  { path: '/proxylist', name: 'ProxyList', component: pages.ProxyList },
  { path: '/login', name: 'Login', component: pages.Login },
  { path: '/frpc', name: 'FrpcManager', component: pages.FrpcManager },
  { path: '/network', name: 'Network', component: pages.Network },
  { path: '/settings', name: 'Settings', component: pages.Settings },
  { path: '/info', name: 'Info', component: pages.Info },
  { path: '/oauth_callback', component: pages.Login },
]

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}
