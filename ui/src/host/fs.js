// File-system-service client, part of the main bundle. The window's capability grants none of
// these commands, so in this program each call is refused by the host.
import { invoke } from './invoke.js'

export async function readFile(path) {
  return Uint8Array.from(await invoke('fs.read_file', { path }))
}

export async function writeFile(path, data) {
  const contents = Array.from(data instanceof Uint8Array ? data : new Uint8Array(data))
  return invoke('fs.write_file', { path, contents })
}

export async function exists(path) {
  return invoke('fs.exists', { path })
}

export async function mkdir(path) {
  return invoke('fs.mkdir', { path })
}
