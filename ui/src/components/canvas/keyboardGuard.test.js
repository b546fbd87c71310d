import { afterEach, describe, expect, test } from 'vitest'
import { installKeyboardGuard, isGuardedTarget } from './keyboardGuard.js'

function make(html) {
  document.body.innerHTML = html
  return document.body
}

describe('keyboard guard', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  test.each([
    ['an input', '<input id="t">', true],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['an editable element', '<div id="t" contenteditable="true"></div>', true],
    [
      'an element inside a canvas node',
      '<div class="vue-flow__node"><span id="t"></span></div>',
      true,
    ],
    ['a canvas node itself', '<div id="t" class="vue-flow__node"></div>', true],
    ['the canvas pane', '<div id="t" class="vue-flow__pane"></div>', false],
    ['a button outside the nodes', '<button id="t"></button>', false],
    ['contenteditable other than "true"', '<div id="t" contenteditable="false"></div>', false],
  ])('%s: guarded %s', (_, html, guarded) => {
    make(html)
    expect(isGuardedTarget(document.getElementById('t'))).toBe(guarded)
  })

  test('guarded keys never reach listeners further on; the guard can be removed', () => {
    make('<textarea id="field"></textarea><div id="pane"></div>')
    const heard = []
    window.addEventListener('keydown', (event) => heard.push(event.target.id))
    const remove = installKeyboardGuard(document)
    const press = (id) =>
      document
        .getElementById(id)
        .dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))
    press('field')
    press('pane')
    expect(heard).toEqual(['pane'])
    remove()
    press('field')
    expect(heard).toEqual(['pane', 'field'])
  })
})
