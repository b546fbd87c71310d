// Names a forged document may carry where a type or a provider id goes: names of the page's own
// code (a globally registered component, members every object has) and an ordinary unknown one.
export const FOREIGN_NAMES = [
  'RouterLink',
  'constructor',
  '__proto__',
  'toString',
  'hasOwnProperty',
  'mystery',
]
