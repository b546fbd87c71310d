// What "Save Outputs..." writes: the answered nodes along the graph, one Markdown document and
// the image answers as PNG files.

import { isEdge } from './document.js'

const exportable = (element) =>
  (element?.type === 'prompt' || element?.type === 'source') &&
  !isEdge(element) &&
  typeof element.data?.response === 'string' &&
  element.data.response !== ''

/** The answered nodes in element order. */
export const exportedNodes = (elements) => elements.filter(exportable)

/** Roots first, each followed depth-first along its edges; what no root reaches comes last. */
export function exportOrder(elements) {
  const exported = exportedNodes(elements)
  const edges = elements.filter(isEdge)
  const answered = new Map(exported.map((node) => [node.id, node]))
  const targets = new Set(edges.map((edge) => edge.target))
  const outgoing = new Map()
  for (const edge of edges) {
    if (!outgoing.has(edge.source)) outgoing.set(edge.source, [])
    outgoing.get(edge.source).push(edge.target)
  }

  const order = []
  const visited = new Set()
  // An explicit stack keeps long chains from exhausting the call stack.
  const walk = (start) => {
    const stack = [start]
    while (stack.length) {
      const id = stack.pop()
      if (visited.has(id)) continue
      visited.add(id)
      if (answered.has(id)) order.push(answered.get(id))
      const next = outgoing.get(id) ?? []
      for (let i = next.length - 1; i >= 0; i--) stack.push(next[i])
    }
  }
  for (const node of exported) if (!targets.has(node.id)) walk(node.id)
  for (const node of exported) if (!visited.has(node.id)) order.push(node)
  return order
}

export const safeImageName = (name) => String(name).replace(/[/\\?%*:|"<>]/g, '_')

/** "vesper_outputs_" and the UTC time with every ":" and "." turned into "-". */
export const exportFolderName = (date) =>
  'vesper_outputs_' + date.toISOString().replace(/[:.]/g, '-')

export const DOCUMENT_HEADING = '# Vesper Export - Consolidated Output'

/**
 * The export's items: the PNG files of the image answers in document order, then
 * conversation.md. `extractDataUrl` reads an image data URL out of an answer (or null).
 */
export function buildExportItems(order, exportedOn, extractDataUrl) {
  let text = `${DOCUMENT_HEADING}\n\nExported on: ${exportedOn}\n\n`
  const items = []
  for (const node of order) {
    const response = node?.data?.response
    if (!node?.id || !response) continue
    const name = node.data.label || node.id
    text += `\n\n## ${name}\n\n`
    if (node.data.isImage) {
      const dataUrl = extractDataUrl(response)
      if (dataUrl) {
        const path = `images/image_${items.length + 1}_${safeImageName(name)}.png`
        items.push({ path, content: dataUrl.split(',')[1], is_binary: true })
        text += `![${name}](${path})\n\n*Generated image response*\n\n`
      } else {
        text += '*No image data found*\n\n```\n' + response + '\n```\n\n'
      }
    } else {
      text += `${response}\n\n---\n\n`
    }
  }
  items.push({ path: 'conversation.md', content: text, is_binary: false })
  return items
}
