// Operating-system and browser tests over the navigator, shared by the platform utilities.
const platform = () => navigator.platform ?? ''
const userAgent = () => navigator.userAgent ?? ''

export const isMacOS = () =>
  /Mac/i.test(platform()) || (/Mac/i.test(userAgent()) && navigator.maxTouchPoints > 0)
export const isWindows = () => /Win/i.test(platform()) || /Windows/i.test(userAgent())
export const isLinux = () => /Linux/i.test(platform()) || /Linux/i.test(userAgent())
export const isSafari = () => /^((?!chrome|android).)*safari/i.test(userAgent())
export const isChrome = () => userAgent().includes('Chrome') && !userAgent().includes('Edg')
export const isFirefox = () => userAgent().includes('Firefox')
export const isEdge = () => userAgent().includes('Edg')

export function browserName() {
  if (isChrome()) return 'Chrome'
  if (isEdge()) return 'Edge'
  if (isFirefox()) return 'Firefox'
  return 'Other'
}
