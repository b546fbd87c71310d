// The loopback stand-in of the four cloud APIs is shared with the end-to-end tests; here it is
// wired into the page the way the host does it, through the page configuration.
import { startFakeCloud } from '../../../tests/e2e/lib/fake-cloud.js'

export * from '../../../tests/e2e/lib/fake-cloud.js'

export async function startCloudForPage() {
  const cloud = await startFakeCloud()
  window.__HOST_PAGE_CONFIG__ = { cloudBaseUrls: cloud.baseUrls }
  const close = cloud.close
  cloud.close = async () => {
    delete window.__HOST_PAGE_CONFIG__
    await close()
  }
  return cloud
}
