// Node.js versions against `engines.node` ranges, for scripts/install-deps and scripts/lint:
//   node scripts/node-engines.mjs running PACKAGE.json...  the running Node.js fits every package
//   node scripts/node-engines.mjs locks LOCK.json...       every package a lock file installs on
//     Debian takes the lowest Node.js of each line that ui/package.json's `engines` names
// Exits 1 naming what does not fit. Kept to what Debian 12's own Node.js 18 runs, since
// install-deps runs it before it knows the version is new enough.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..')

// A version as [major, minor, patch]; missing parts are null (an X-range: "20", "4.x", "*").
function parts(text) {
  const found = text.replace(/^[v=]+/, '').split('.')
  if (found.length > 3) throw new Error(`not a version: ${text}`)
  const out = [null, null, null]
  found.forEach((part, i) => {
    if (/^[xX*]$/.test(part)) return
    const number = part.match(/^(\d+)(?:-[0-9A-Za-z.-]+)?$/)
    if (!number) throw new Error(`not a version: ${text}`)
    out[i] = Number(number[1])
  })
  // "20.x.5" has no meaning; a part after a wildcard is dropped.
  const wild = out.indexOf(null)
  if (wild >= 0) out.fill(null, wild)
  return out
}

const compare = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]
const filled = (p) => p.map((n) => n ?? 0)
// The first version past an X-range ("20" → 21.0.0, "20.1" → 20.2.0); null for "*".
function pastRange(p) {
  const known = p.filter((n) => n !== null).length
  if (known === 0) return null
  if (known === 3) return null
  const next = filled(p)
  next[known - 1] += 1
  return next
}

// One comparator as a test of a version.
function comparator(text) {
  const [, op = '', rest] = text.match(/^(>=|<=|>|<|\^|~>?|=)?\s*(.*)$/)
  const p = parts(rest)
  const low = filled(p)
  const past = pastRange(p)
  const exact = p.every((n) => n !== null)
  switch (op) {
    case '>=':
      return (v) => compare(v, low) >= 0
    case '>':
      return exact ? (v) => compare(v, low) > 0 : (v) => past !== null && compare(v, past) >= 0
    case '<':
      return (v) => compare(v, low) < 0
    case '<=':
      return exact || past === null ? (v) => compare(v, low) <= 0 : (v) => compare(v, past) < 0
    case '^': {
      // Up to the next change of the first part that is not zero.
      const first = low.findIndex((n, i) => n !== 0 || i === 2 || p[i + 1] === null)
      const up = low.slice(0, first + 1).concat([0, 0]).slice(0, 3)
      up[first] += 1
      return (v) => compare(v, low) >= 0 && compare(v, up) < 0
    }
    case '~':
    case '~>': {
      const up = p[1] === null ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0]
      return (v) => compare(v, low) >= 0 && compare(v, up) < 0
    }
    default:
      if (exact) return (v) => compare(v, low) === 0
      return (v) => compare(v, low) >= 0 && (past === null || compare(v, past) < 0)
  }
}

// Whether `version` ("20.19.0") is in `range` ("^20.19.0 || >=22.12.0", ">= 0.4", "1 - 3", "*").
export function satisfies(version, range) {
  const v = filled(parts(version))
  return range.split('||').some((set) => {
    const text = set.trim().replace(/(>=|<=|>|<|\^|~>?|=)\s+/g, '$1')
    if (text === '') return true
    const hyphen = text.match(/^(\S+)\s+-\s+(\S+)$/)
    const tests = hyphen
      ? [comparator('>=' + hyphen[1]), comparator('<=' + hyphen[2])]
      : text.split(/\s+/).map(comparator)
    return tests.every((test) => test(v))
  })
}

// The lowest version of each line of a range: "^20.19.0 || >=22.12.0" → 20.19.0, 22.12.0.
export function lowestOfEachLine(range) {
  return range.split('||').map((set) => {
    const low = set.trim().match(/^(?:>=|\^|~)?\s*(\d+(?:\.\d+){0,2})/)
    if (!low) throw new Error(`no lowest version in ${set.trim()}`)
    return filled(parts(low[1])).join('.')
  })
}

// An optional package made for other systems (another os, a WebAssembly cpu) is never installed
// here, so npm never weighs its engines.
const DEBIAN_CPUS = ['x64', 'arm64', 'arm', 'ia32', 'ppc64', 's390x', 'riscv64', 'loong64']
function installedOnDebian(entry) {
  const fits = (list, names) =>
    !Array.isArray(list) ||
    (list.some((item) => item.startsWith('!'))
      ? !names.every((name) => list.includes('!' + name))
      : names.some((name) => list.includes(name)))
  return !entry.optional || (fits(entry.os, ['linux']) && fits(entry.cpu, DEBIAN_CPUS))
}

const readJson = (file) => JSON.parse(fs.readFileSync(path.resolve(file), 'utf8'))

// Each package of the lock files whose engines refuse one of `versions`: "name@version (range)".
export function refusedByLocks(lockFiles, versions) {
  const refused = []
  for (const file of lockFiles) {
    for (const [where, entry] of Object.entries(readJson(file).packages ?? {})) {
      let range = entry.engines?.node
      if (where === '' || typeof range !== 'string' || !installedOnDebian(entry)) continue
      const name = entry.name ?? where.slice(where.lastIndexOf('node_modules/') + 13)
      let fits
      try {
        fits = versions.every((version) => satisfies(version, range))
      } catch (error) {
        fits = false
        range += ` (${error.message})`
      }
      if (!fits) refused.push(`${file}: ${name}@${entry.version} needs Node.js ${range}`)
    }
  }
  return refused
}

function main([mode, ...files]) {
  if (mode === 'running') {
    let ok = true
    for (const file of files) {
      const range = readJson(file).engines?.node
      if (range && !satisfies(process.versions.node, range)) {
        console.error(`Node.js ${process.version} does not fit ${file}, which needs Node.js ${range}.`)
        ok = false
      }
    }
    return ok
  }
  if (mode === 'locks') {
    const versions = lowestOfEachLine(readJson(path.join(root, 'ui/package.json')).engines.node)
    const refused = refusedByLocks(files, versions)
    for (const line of refused)
      console.error(`${line}, which refuses one of Node.js ${versions.join(', ')}`)
    return refused.length === 0
  }
  throw new Error('usage: node-engines.mjs running PACKAGE.json... | locks LOCK.json...')
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url))
  process.exit(main(process.argv.slice(2)) ? 0 : 1)
