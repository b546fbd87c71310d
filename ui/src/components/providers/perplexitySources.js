// The block of cited sources appended to a Perplexity answer; empty when there are none.
// The service's sources carry only an address, so title and snippet are usually empty.
export function sourcesBlock(sources) {
  if (!sources?.length) return ''
  const entries = sources.map(
    (source, i) =>
      `[${i + 1}] ${source.title ?? ''}\n    URL: ${source.url ?? ''}\n    ${source.snippet ?? ''}`,
  )
  return `\n\n<sources>\nSources found: ${sources.length}\n${entries.join('\n\n')}\n</sources>`
}
