// Runs the task up to `attempts` times, waiting 1000 × 2^(n−1) ms after the n-th failure.
export async function withRetry(task, attempts = 3) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await task()
    } catch (error) {
      if (attempt >= attempts) throw error
      const wait = 1000 * 2 ** (attempt - 1)
      console.log(`Retry attempt ${attempt} failed, waiting ${wait}ms before next attempt`)
      await new Promise((resolve) => setTimeout(resolve, wait))
    }
  }
}
