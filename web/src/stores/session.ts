import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useRouter } from 'vue-router'
import { getQelVersion } from '../native/commands'
import { getUserInfo as fetchUserInfo } from '../services/api'
import { handleInvalidSession } from '../services/storage'
import type { UserInfo } from '../services/types'

const VERSION_TRIES = 3
const VERSION_RETRY_MS = 1000

// The signed-in user as the service last described it, and the launcher's version text.
export const useSessionStore = defineStore('session', () => {
  const router = useRouter()

  // Empty until the first successful query; signed in means a non-empty token.
  const userInfo = ref<Partial<UserInfo>>({})
  const signedIn = computed(() => !!userInfo.value.token)

  // Any failure ends the local sign-in and leads to the settings page.
  async function getUserInfo() {
    try {
      const answer = await fetchUserInfo()
      console.log('用户信息:', { flag: answer.flag, msg: answer.msg })
      if (answer.flag && answer.data) {
        userInfo.value = answer.data
        console.log('用户信息已更新:', answer.data.username)
      } else {
        handleInvalidSession(router)
      }
    } catch (err) {
      console.error('获取用户信息失败:', err)
      handleInvalidSession(router)
    }
  }

  const version = ref('v0.1')

  async function loadVersion() {
    for (let n = 1; n <= VERSION_TRIES; n++) {
      try {
        version.value = await getQelVersion()
        return
      } catch (err) {
        console.error(`获取版本失败 (尝试 ${n}/${VERSION_TRIES}):`, err)
        if (n < VERSION_TRIES) await new Promise((r) => setTimeout(r, VERSION_RETRY_MS))
      }
    }
    version.value = '获取失败'
  }

  return { userInfo, signedIn, getUserInfo, version, loadVersion }
})
