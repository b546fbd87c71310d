import { describe, expect, test } from 'vitest'
import { makeDataUrlExtractor } from '../utils/dataUrl.js'
import { buildExportItems, exportFolderName, exportOrder, safeImageName } from './exportOutputs.js'

const extract = makeDataUrlExtractor('[test]')
const node = (id, response, fields = {}) => ({
  id,
  type: fields.type ?? 'prompt',
  position: { x: 0, y: 0 },
  data: { response, ...fields.data },
})
const edge = (source, target) => ({ id: `edge-${source}-${target}`, source, target })
const ids = (order) => order.map((n) => n.id)

describe('exportOrder', () => {
  test.each([
    [
      'C, B, A with A→B',
      [node('C', 'c'), node('B', 'b'), node('A', 'a'), edge('A', 'B')],
      ['C', 'A', 'B'],
    ],
    [
      'a cycle no root leads into comes last',
      [node('X', 'x'), node('Y', 'y'), node('R', 'r'), edge('X', 'Y'), edge('Y', 'X')],
      ['R', 'X', 'Y'],
    ],
    [
      'walks through a node without an answer',
      [node('A', 'a'), node('M', ''), node('B', 'b'), edge('A', 'M'), edge('M', 'B')],
      ['A', 'B'],
    ],
    [
      'branches in edge order, depth first',
      [
        node('A', 'a'),
        node('B', 'b'),
        node('C', 'c'),
        node('D', 'd'),
        edge('A', 'C'),
        edge('C', 'D'),
        edge('A', 'B'),
      ],
      ['A', 'C', 'D', 'B'],
    ],
    [
      'a node reached twice comes once',
      [node('A', 'a'), node('B', 'b'), node('C', 'c'), edge('A', 'C'), edge('B', 'C')],
      ['A', 'C', 'B'],
    ],
    [
      'sources without an answer and foreign elements are left out',
      [
        node('S', '', { type: 'source' }),
        { id: 'z', type: 'note', position: {}, data: { response: 'r' } },
        node('A', 'a'),
      ],
      ['A'],
    ],
    ['nothing answered', [node('A', ''), edge('A', 'A')], []],
  ])('%s', (_, elements, want) => {
    expect(ids(exportOrder(elements))).toEqual(want)
  })
})

describe('buildExportItems', () => {
  const png =
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

  test('conversation.md is exact and comes after the images', () => {
    const order = [
      node('node-1', 'plain answer', { data: { label: 'First' } }),
      node('node-2', 'source text', { type: 'source' }),
      node('node-3', `Generated Image:\ndata:image/png;base64,${png}`, {
        data: { label: 'Plan: A/B', isImage: true },
      }),
      node('node-4', 'Generated Image:\nno picture here', {
        data: { label: 'Broken', isImage: true },
      }),
      node('node-5', `Generated Image:\ndata:image/png;base64,${png}`, {
        data: { isImage: true, label: 'AI Prompt' },
      }),
    ]
    const items = buildExportItems(order, '3/4/2025, 5:06:07 AM', extract)
    expect(items.map((i) => [i.path, i.is_binary])).toEqual([
      ['images/image_1_Plan_ A_B.png', true],
      ['images/image_2_AI Prompt.png', true],
      ['conversation.md', false],
    ])
    expect(items[0].content).toBe(png)
    expect(items[2].content).toBe(
      '# Vesper Export - Consolidated Output\n\n' +
        'Exported on: 3/4/2025, 5:06:07 AM\n\n' +
        '\n\n## First\n\nplain answer\n\n---\n\n' +
        '\n\n## node-2\n\nsource text\n\n---\n\n' +
        '\n\n## Plan: A/B\n\n![Plan: A/B](images/image_1_Plan_ A_B.png)\n\n*Generated image response*\n\n' +
        '\n\n## Broken\n\n*No image data found*\n\n```\nGenerated Image:\nno picture here\n```\n\n' +
        '\n\n## AI Prompt\n\n![AI Prompt](images/image_2_AI Prompt.png)\n\n*Generated image response*\n\n',
    )
  })

  test('a bare base64 run becomes a PNG; nodes without id or answer are skipped', () => {
    const items = buildExportItems(
      [
        node('', 'x'),
        node('n', '', { data: { isImage: true } }),
        node('m', `here base64,${png} end`, { data: { isImage: true } }),
      ],
      'now',
      extract,
    )
    expect(items.map((i) => i.path)).toEqual(['images/image_1_m.png', 'conversation.md'])
    expect(items[0].content).toBe(png)
  })
})

describe('names', () => {
  test.each([
    ['Plan: A/B', 'Plan_ A_B'],
    ['a\\b?c%d*e:f|g"h<i>j', 'a_b_c_d_e_f_g_h_i_j'],
    ['AI Prompt', 'AI Prompt'],
  ])('safe image name of %j is %j', (name, want) => {
    expect(safeImageName(name)).toBe(want)
  })

  test('the folder is named after the UTC time', () => {
    expect(exportFolderName(new Date(Date.UTC(2025, 2, 4, 5, 6, 7, 89)))).toBe(
      'vesper_outputs_2025-03-04T05-06-07-089Z',
    )
  })
})
