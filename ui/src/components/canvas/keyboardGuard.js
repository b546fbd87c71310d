// Keys typed into fields, or pressed while the focus is inside a canvas node, belong to that
// field or node: they must never reach the canvas's own bindings (Backspace deletes).
export function isGuardedTarget(target) {
  if (!target || typeof target !== 'object') return false
  const tag = target.tagName
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true
  if (target.getAttribute?.('contenteditable') === 'true') return true
  return !!target.closest?.('.vue-flow__node')
}

/** Installs the guard on `root` in the capture phase; returns the function that removes it. */
export function installKeyboardGuard(root) {
  const listener = (event) => {
    if (isGuardedTarget(event.target)) event.stopPropagation()
  }
  root.addEventListener('keydown', listener, true)
  return () => root.removeEventListener('keydown', listener, true)
}
