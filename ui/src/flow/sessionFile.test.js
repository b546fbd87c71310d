import { describe, expect, it } from 'vitest'
import {
  INVALID_SESSION_FILE,
  isSessionFile,
  readSessionFile,
  sessionFileName,
  sessionFileText,
} from './sessionFile.js'

describe('session file text', () => {
  it.each([
    ['an empty document', 'Empty', [], '{\n  "name": "Empty",\n  "data": []\n}'],
    [
      'nodes with nested data and an empty object',
      'My flow',
      [{ id: 'n1', type: 'source', position: { x: 1, y: 2 }, data: {} }],
      '{\n' +
        '  "name": "My flow",\n' +
        '  "data": [\n' +
        '    {\n' +
        '      "id": "n1",\n' +
        '      "type": "source",\n' +
        '      "position": {\n' +
        '        "x": 1,\n' +
        '        "y": 2\n' +
        '      },\n' +
        '      "data": {}\n' +
        '    }\n' +
        '  ]\n' +
        '}',
    ],
    [
      'text that needs escapes',
      'Line "one"\n',
      ['ü\t'],
      '{\n  "name": "Line \\"one\\"\\n",\n  "data": [\n    "ü\\t"\n  ]\n}',
    ],
  ])('%s is written byte for byte', (_, name, data, text) => {
    expect(sessionFileText(name, data)).toBe(text)
  })

  it('keeps name before data and nothing else', () => {
    expect(Object.keys(JSON.parse(sessionFileText('n', [1])))).toEqual(['name', 'data'])
  })

  it.each([
    ['My flow', 'My flow.json'],
    ['  padded  ', '  padded  .json'],
    ['a/b', 'a/b.json'],
  ])('the file of %j is named %j', (name, file) => {
    expect(sessionFileName(name)).toBe(file)
  })
})

describe('session file acceptance', () => {
  it.each([
    [{ name: 'x', data: [] }, true],
    [{ name: 'x', data: {} }, true],
    [{ name: 'x', data: [{ id: 'n' }] }, true],
    [{ name: 'x', data: 'text' }, true],
    [{ name: 'x', data: 1 }, true],
    [{ name: 'x', data: true }, true],
    [{ name: 7, data: [] }, true],
    [{ name: 'x', data: [], extra: 1 }, true],
    [{ name: '', data: [] }, false],
    [{ name: 0, data: [] }, false],
    [{ name: 'x', data: '' }, false],
    [{ name: 'x', data: 0 }, false],
    [{ name: 'x', data: false }, false],
    [{ name: 'x', data: null }, false],
    [{ name: 'x' }, false],
    [{ data: [] }, false],
    [null, false],
    [[], false],
    ['text', false],
  ])('%j is accepted: %s', (value, accepted) => {
    expect(isSessionFile(value)).toBe(accepted)
  })

  it('reads name and data and drops other keys', () => {
    expect(readSessionFile('{"data":[{"id":"a"}],"name":"N","id":"old"}')).toEqual({
      name: 'N',
      data: [{ id: 'a' }],
    })
  })

  it('refuses a file without a name with the format message', () => {
    expect(() => readSessionFile('{"data":[]}')).toThrow(new Error(INVALID_SESSION_FILE))
  })

  it('passes the parser error on for text that is not JSON', () => {
    expect(() => readSessionFile('not json')).toThrow(SyntaxError)
  })
})
