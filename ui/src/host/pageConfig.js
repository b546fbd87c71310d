// Configuration the program hands to the page at document start (the host only injects it).
export function pageConfig() {
  const value = window.__HOST_PAGE_CONFIG__
  return value && typeof value === 'object' ? value : {}
}

// The host says whether the web view draws in software; a host that does not say draws with a
// GPU as far as the page knows.
export const usesCheapDrawing = () => pageConfig().softwareDrawing === true
