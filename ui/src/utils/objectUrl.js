// This web view loses a link download whose object address is released right after the click,
// so the address lives on until the download has surely started.
export const OBJECT_URL_RELEASE_MS = 5000

// Hands a Blob to the web view as a download under `fileName`: a temporary link, clicked once
// and removed; its object address is released `releaseMs` later. Returns that address, by which
// the host tells how the download ended.
export function downloadBlob(blob, fileName, releaseMs = OBJECT_URL_RELEASE_MS) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), releaseMs)
  return url
}
