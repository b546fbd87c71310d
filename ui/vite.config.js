import { readdirSync } from 'node:fs'
import { join, relative, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The host embeds dist/ and the page refers to these exact names, so they are fixed here
// instead of taking content hashes.
const ENTRY = 'assets/index-DCCUKU_2.js'
const DIALOG_CHUNK = 'assets/index-DOCn9wAO.js'
const ASSET_NAMES = {
  'index.css': 'assets/index-v6bmsBDY.css',
  'logo.png': 'assets/logo-CUe-C7-2.png',
  'ollama.png': 'assets/ollama-Bt9O-2K_.png',
}
// The cloud provider libraries, loaded on the first cloud generation. It is there only once a
// page imports a cloud provider interface.
const CLOUD_CHUNK = 'assets/providers-cloud.js'
// The editor page with the canvas library, loaded when the editor first opens.
const EDITOR_CHUNK = 'assets/editor.js'
const EXPECTED_FILES = [
  'index.html',
  ENTRY,
  DIALOG_CHUNK,
  EDITOR_CHUNK,
  ...Object.values(ASSET_NAMES),
].sort()
const OPTIONAL_FILES = [CLOUD_CHUNK]

const NAMED_CHUNKS = {
  '/src/host/dialog.js': DIALOG_CHUNK,
  '/src/components/providers/cloudLibraries.js': CLOUD_CHUNK,
  '/src/views/EditorView.vue': EDITOR_CHUNK,
}

// Any other chunk keeps a hashed name, which the output check then refuses.
function chunkName(info) {
  const entry = Object.entries(NAMED_CHUNKS).find(([path]) => info.facadeModuleId?.endsWith(path))
  return entry ? entry[1] : 'assets/[name]-[hash].js'
}

function assetName(info) {
  const names = info.names?.length ? info.names : [info.name]
  for (const name of names) {
    const base = name?.split(/[\\/]/).pop()
    if (base?.endsWith('.css')) return ASSET_NAMES['index.css']
    if (ASSET_NAMES[base]) return ASSET_NAMES[base]
  }
  throw new Error(`unexpected asset in the build: ${names.join(', ')}`)
}

function listFiles(dir, root = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    return entry.isDirectory() ? listFiles(path, root) : [relative(root, path).split(sep).join('/')]
  })
}

// Fails the build when it yields any file other than the seven the host expects and the
// optional cloud chunk.
function exactOutput() {
  let outDir
  return {
    name: 'cobalt-relay-exact-output',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir
    },
    closeBundle() {
      const found = listFiles(outDir).sort()
      const required = found.filter((file) => !OPTIONAL_FILES.includes(file))
      if (JSON.stringify(required) !== JSON.stringify(EXPECTED_FILES)) {
        throw new Error(
          `the build must yield exactly ${EXPECTED_FILES.join(', ')} (and optionally ` +
            `${OPTIONAL_FILES.join(', ')}); it yielded ${found.join(', ')}`,
        )
      }
    },
  }
}

// The minimap gets the core through a module that adds the two helpers it imports.
function minimapCompat() {
  const shim = fileURLToPath(new URL('./src/components/canvas/vueFlowCompat.js', import.meta.url))
  return {
    name: 'cobalt-relay-minimap-compat',
    enforce: 'pre',
    resolveId(source, importer) {
      if (source === '@vue-flow/core' && importer?.includes('/@vue-flow/minimap/')) return shim
      return null
    },
  }
}

export default defineConfig({
  plugins: [minimapCompat(), vue(), exactOutput()],
  publicDir: false,
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rolldownOptions: {
      output: {
        entryFileNames: ENTRY,
        chunkFileNames: chunkName,
        assetFileNames: assetName,
        minifyInternalExports: false,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    setupFiles: ['./src/test-setup.js'],
    restoreMocks: true,
    // Transformed, not loaded as is, so that the minimap gets the core through the compat module.
    server: { deps: { inline: [/@vue-flow\/minimap/] } },
  },
})
