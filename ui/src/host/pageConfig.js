// Configuration the program hands to the page at document start (the host only injects it).
export function pageConfig() {
  const value = window.__HOST_PAGE_CONFIG__
  return value && typeof value === 'object' ? value : {}
}
