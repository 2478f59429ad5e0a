import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useRouter } from 'vue-router'
import { getQelVersion } from '../native/commands'
import { queryUserInfo } from '../services/userInfoQuery'
import type { UserInfo } from '../services/types'

const VERSION_TRIES = 3
const VERSION_RETRY_MS = 1000

// The signed-in user as the service last described it, and the launcher's version text.
export const useSessionStore = defineStore('session', () => {
  const router = useRouter()

  // Empty until the first successful query; signed in means a non-empty token.
  const userInfo = ref<Partial<UserInfo>>({})
  const signedIn = computed(() => !!userInfo.value.token)

  // A refusal of the service ends the local sign-in and leads to the settings page; a query
  // that gets no answer keeps the sign-in and asks again until an answer comes.
  let query: Promise<boolean> = Promise.resolve(false)
  function getUserInfo(): Promise<boolean> {
    query = queryUserInfo(router).then(
      (info) => {
        if (!info) return false
        userInfo.value = info
        console.log('用户信息已更新:', info.username)
        return true
      },
      (err) => {
        console.error('获取用户信息失败:', err)
        return false
      },
    )
    return query
  }
  // Settles once the latest query has ended: true when the user's information is there.
  const whenUserInfo = () => (signedIn.value ? Promise.resolve(true) : query)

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

  return { userInfo, signedIn, getUserInfo, whenUserInfo, version, loadVersion }
})
