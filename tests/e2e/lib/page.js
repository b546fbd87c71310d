// Small helpers of the page tests: a bounded wait and a screenshot of what the page has drawn.

import { setTimeout as sleep } from 'node:timers/promises';

export { screenshot } from './app.js';

// Polls `check` until it answers something true, which it returns; fails after `timeout` ms.
// Deadlines here and in the other helpers are on the monotonic clock, which no setting of the
// wall clock moves.
export async function waitFor(check, what, timeout = 10000) {
  const deadline = performance.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
