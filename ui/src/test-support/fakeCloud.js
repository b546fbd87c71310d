// The loopback stand-in of the four cloud APIs is shared with the end-to-end tests; here it is
// wired into the page the way the host does it, through the page configuration.
import { afterAll, beforeAll, beforeEach, vi } from 'vitest'
import { startFakeCloud } from '../../../tests/e2e/lib/fake-cloud.js'
import { installFakeHost } from './fakeHost.js'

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

// Sets up a test file: one stand-in for the file, reset before each test, a fake host whose
// get_setting answers `page.key` (back at `key` before each test), and a quiet console.
export function useFakeCloud(key) {
  const page = { cloud: null, host: null, key }
  beforeAll(async () => {
    page.cloud = await startCloudForPage()
  })
  afterAll(() => page.cloud.close())
  beforeEach(() => {
    // A test may add to the configuration (bounds); the next one starts from the addresses alone.
    window.__HOST_PAGE_CONFIG__ = { cloudBaseUrls: page.cloud.baseUrls }
    page.cloud.reset()
    page.key = key
    page.host = installFakeHost({ get_setting: () => page.key })
    for (const level of ['log', 'error', 'warn', 'info', 'debug']) {
      vi.spyOn(console, level).mockImplementation(() => {})
    }
  })
  return page
}

// The error a promise fails with; a promise that resolves fails the test.
export async function failureOf(promise) {
  try {
    await promise
  } catch (error) {
    return error
  }
  throw new Error('expected a failure')
}
