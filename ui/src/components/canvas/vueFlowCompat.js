// The pinned minimap asks the canvas library for two helpers that the pinned core does not
// export yet; the build hands the minimap this module in place of the core.
export * from '@vue-flow/core'

export const isMacOs = () =>
  typeof navigator !== 'undefined' && navigator.userAgent?.indexOf('Mac') >= 0

export function wheelDelta(event) {
  const factor = event.ctrlKey && isMacOs() ? 10 : 1
  return -event.deltaY * (event.deltaMode === 1 ? 0.05 : event.deltaMode ? 1 : 0.002) * factor
}
