import { defineStore } from 'pinia'
import { reactive } from 'vue'

// Tunnels started by quick-start links in this page load; not persisted.
export const useLinkTunnelsStore = defineStore('linkTunnels', () => {
  const linkLaunchedTunnels = reactive(new Set<string>())
  const addLinkTunnel = (id: string) => void linkLaunchedTunnels.add(String(id))
  const removeLinkTunnel = (id: string) => void linkLaunchedTunnels.delete(String(id))
  return { linkLaunchedTunnels, addLinkTunnel, removeLinkTunnel }
})
