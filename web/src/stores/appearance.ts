import { defineStore } from 'pinia'
import { useBackground } from '../composables/useBackground'
import { useColorScheme } from '../composables/useColorScheme'

// The colour scheme and the background picture with its overlay, for the frame and the pages.
export const useAppearanceStore = defineStore('appearance', () => {
  const { colorScheme, toggleColorScheme, stop } = useColorScheme()
  const { control, applyImage, applyOverlay } = useBackground(colorScheme)
  return { colorScheme, toggleColorScheme, stopFollowingDesktop: stop, ...control, applyImage, applyOverlay }
})
