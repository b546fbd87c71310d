// Draws every image the program carries from simple shapes, so the repository holds no
// third-party artwork or font: the logo with its wordmark and the banner's Ollama stand-in
// (ui/src/assets), and the application icons (icons/).
//
//   node draw-images.mjs              writes the PNGs of both folders (they are committed)
//   node draw-images.mjs --rgba FILE  the window icon for the build: 128 x 128 8-bit RGBA, rows
//                                     from the top (65,536 bytes)
import { mkdirSync, writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'
import { fileURLToPath } from 'node:url'

const ASSETS = new URL('../src/assets/', import.meta.url)
const ICONS = new URL('../../icons/', import.meta.url)

// ---- PNG writer (8-bit RGBA, no interlace) ----

const CRC_TABLE = (() => {
  const t = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    t[n] = c >>> 0
  }
  return t
})()

function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

function encodePng(image) {
  const { width, height, rgba } = image
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8 // bit depth
  ihdr[9] = 6 // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height)
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0 // no filter
    Buffer.from(rgba.buffer, y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// ---- Rasteriser: shapes are signed distance functions; coverage = clamp(0.5 - d) ----

function createImage(width, height) {
  return { width, height, rgba: new Uint8Array(width * height * 4) }
}

// A layer collects the coverage of several shapes of one colour (their union), so strokes that
// meet do not darken where they overlap; `knockout` layers clear what lies under them.
function createLayer(image) {
  return { image, cover: new Float32Array(image.width * image.height) }
}

function addShape(layer, shape) {
  const { width, height } = layer.image
  const [x0, y0, x1, y1] = shape.bounds
  const xa = Math.max(0, Math.floor(x0) - 1)
  const ya = Math.max(0, Math.floor(y0) - 1)
  const xb = Math.min(width - 1, Math.ceil(x1) + 1)
  const yb = Math.min(height - 1, Math.ceil(y1) + 1)
  for (let y = ya; y <= yb; y++) {
    for (let x = xa; x <= xb; x++) {
      const c = Math.min(1, Math.max(0, 0.5 - shape.distance(x + 0.5, y + 0.5)))
      const i = y * width + x
      if (c > layer.cover[i]) layer.cover[i] = c
    }
  }
}

function paintLayer(layer, [r, g, b], opacity = 1) {
  const { rgba } = layer.image
  for (let i = 0; i < layer.cover.length; i++) {
    const a = layer.cover[i] * opacity
    if (a <= 0) continue
    const o = i * 4
    const da = rgba[o + 3] / 255
    const oa = a + da * (1 - a)
    const mix = (src, dst) => Math.round((src * a + dst * da * (1 - a)) / oa)
    rgba[o] = mix(r, rgba[o])
    rgba[o + 1] = mix(g, rgba[o + 1])
    rgba[o + 2] = mix(b, rgba[o + 2])
    rgba[o + 3] = Math.round(oa * 255)
  }
}

function knockoutLayer(layer) {
  const { rgba } = layer.image
  for (let i = 0; i < layer.cover.length; i++) {
    const c = layer.cover[i]
    if (c > 0) rgba[i * 4 + 3] = Math.round(rgba[i * 4 + 3] * (1 - c))
  }
}

function hex(text) {
  const v = parseInt(text.slice(1), 16)
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255]
}

// Rounded square of half-size `half` and corner radius `radius`, turned by `angle` radians.
function roundedSquare(cx, cy, half, radius, angle, grow = 0) {
  const cos = Math.cos(-angle)
  const sin = Math.sin(-angle)
  const reach = (half + grow) * Math.SQRT2 + 2
  return {
    bounds: [cx - reach, cy - reach, cx + reach, cy + reach],
    distance(px, py) {
      const dx = px - cx
      const dy = py - cy
      const qx = Math.abs(dx * cos - dy * sin) - (half - radius)
      const qy = Math.abs(dx * sin + dy * cos) - (half - radius)
      const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0))
      return outside + Math.min(Math.max(qx, qy), 0) - radius - grow
    },
  }
}

function ring(shape, width) {
  return { bounds: shape.bounds, distance: (x, y) => Math.abs(shape.distance(x, y)) - width / 2 }
}

function segment([ax, ay], [bx, by], width) {
  const h = width / 2
  return {
    bounds: [
      Math.min(ax, bx) - h,
      Math.min(ay, by) - h,
      Math.max(ax, bx) + h,
      Math.max(ay, by) + h,
    ],
    distance(px, py) {
      const vx = bx - ax
      const vy = by - ay
      const len2 = vx * vx + vy * vy || 1
      const t = Math.min(1, Math.max(0, ((px - ax) * vx + (py - ay) * vy) / len2))
      return Math.hypot(px - ax - vx * t, py - ay - vy * t) - h
    },
  }
}

// Arc from angle a0 to a1 (degrees, counter-clockwise on screen with y pointing up).
function arc([cx, cy], r, a0, a1, width) {
  const h = width / 2
  const start = (a0 * Math.PI) / 180
  const sweep = ((a1 - a0) * Math.PI) / 180
  const end = start + sweep
  const p0 = [cx + r * Math.cos(start), cy - r * Math.sin(start)]
  const p1 = [cx + r * Math.cos(end), cy - r * Math.sin(end)]
  return {
    bounds: [cx - r - h, cy - r - h, cx + r + h, cy + r + h],
    distance(px, py) {
      let a = Math.atan2(cy - py, px - cx) - start
      a = ((a % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI)
      if (a <= sweep + 1e-9) return Math.abs(Math.hypot(px - cx, py - cy) - r) - h
      return Math.min(Math.hypot(px - p0[0], py - p0[1]), Math.hypot(px - p1[0], py - p1[1])) - h
    },
  }
}

// ---- Monoline letters: units of cap height, baseline at 0, y up ----

const LETTERS = {
  C: { w: 0.86, strokes: [['arc', [0.5, 0.5], 0.5, 45, 315]] },
  o: { w: 0.72, strokes: [['arc', [0.36, 0.36], 0.36, 0, 360]] },
  b: {
    w: 0.72,
    strokes: [
      ['line', [0, 0], [0, 1]],
      ['arc', [0.36, 0.36], 0.36, 0, 360],
    ],
  },
  a: {
    w: 0.72,
    strokes: [
      ['arc', [0.36, 0.36], 0.36, 0, 360],
      ['line', [0.72, 0], [0.72, 0.72]],
    ],
  },
  l: { w: 0, strokes: [['line', [0, 0], [0, 1]]] },
  t: {
    w: 0.46,
    strokes: [
      ['line', [0.16, 0.94], [0.16, 0.18]],
      ['arc', [0.36, 0.18], 0.2, 180, 270],
      ['line', [0.36, -0.02], [0.46, -0.02]],
      ['line', [0, 0.72], [0.44, 0.72]],
    ],
  },
  R: {
    w: 0.66,
    strokes: [
      ['line', [0, 0], [0, 1]],
      ['line', [0, 1], [0.38, 1]],
      ['arc', [0.38, 0.75], 0.25, -90, 90],
      ['line', [0.38, 0.5], [0, 0.5]],
      ['line', [0.32, 0.5], [0.66, 0]],
    ],
  },
  e: {
    w: 0.72,
    strokes: [
      ['line', [0, 0.36], [0.72, 0.36]],
      ['arc', [0.36, 0.36], 0.36, 0, 315],
    ],
  },
  y: {
    w: 0.72,
    strokes: [
      ['line', [0, 0.72], [0.347, 0]],
      ['line', [0.72, 0.72], [0.2, -0.28]],
    ],
  },
  ' ': { w: 0.2, strokes: [] },
}

const STROKE = 0.15
const GAP = 0.17

function layoutWidth(text) {
  let x = 0
  for (const ch of text) x += LETTERS[ch].w + STROKE + GAP
  return x - GAP
}

function drawText(layer, text, left, baseline, scale) {
  const width = STROKE * scale
  let x = left + (STROKE * scale) / 2
  const at = ([u, v]) => [x + u * scale, baseline - v * scale]
  for (const ch of text) {
    const letter = LETTERS[ch]
    for (const [kind, ...args] of letter.strokes) {
      if (kind === 'line') addShape(layer, segment(at(args[0]), at(args[1]), width))
      else addShape(layer, arc(at(args[0]), args[1] * scale, args[2], args[3], width))
    }
    x += (letter.w + STROKE + GAP) * scale
  }
}

// ---- The images ----

const MARK_BLUE = hex('#90B0F5')

// Two rounded squares turned by 45 degrees; the front one is an outline with a clear gap around
// it, so the pair reads as overlapping rather than merged.
function drawMark(image, cx, cy, size) {
  const half = size * 0.235
  const radius = size * 0.06
  const offset = size * 0.135
  const turn = Math.PI / 4
  const stroke = size * 0.07
  const back = createLayer(image)
  addShape(back, roundedSquare(cx - offset, cy, half, radius, turn))
  paintLayer(back, MARK_BLUE)
  const gap = createLayer(image)
  addShape(gap, roundedSquare(cx + offset, cy, half, radius, turn, stroke / 2 + size * 0.03))
  knockoutLayer(gap)
  const front = createLayer(image)
  addShape(front, ring(roundedSquare(cx + offset, cy, half, radius, turn), stroke))
  paintLayer(front, MARK_BLUE)
}

function drawLogo() {
  const image = createImage(3689, 488)
  drawMark(image, 244, 244, 488)
  const text = 'Cobalt Relay'
  const left = 600
  const right = image.width - 40
  const scale = (right - left) / layoutWidth(text)
  // Centre the span from the cap line to the descender.
  const baseline = 244 + ((1 - 0.28) / 2) * scale
  const words = createLayer(image)
  drawText(words, text, left, baseline, scale)
  paintLayer(words, [255, 255, 255])
  return image
}

// A plain line drawing of a long-eared head: our own stand-in for the Ollama mark.
function drawOllama() {
  const image = createImage(181, 256)
  const ink = createLayer(image)
  const w = 12
  addShape(ink, segment([62, 22], [62, 92], 26))
  addShape(ink, segment([119, 22], [119, 92], 26))
  addShape(ink, ring(roundedRect(90.5, 165, 62, 72, 44), w))
  addShape(ink, ring(roundedRect(90.5, 188, 30, 22, 20), w * 0.8))
  addShape(ink, segment([64, 140], [64, 146], 14))
  addShape(ink, segment([117, 140], [117, 146], 14))
  paintLayer(ink, [0, 0, 0])
  return image
}

function roundedRect(cx, cy, hw, hh, radius) {
  return {
    bounds: [cx - hw - 2, cy - hh - 2, cx + hw + 2, cy + hh + 2],
    distance(px, py) {
      const qx = Math.abs(px - cx) - (hw - radius)
      const qy = Math.abs(py - cy) - (hh - radius)
      return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius
    },
  }
}

// The application icon: the mark alone on a clear ground.
function drawIcon(size) {
  const image = createImage(size, size)
  drawMark(image, size / 2, size / 2, size)
  return image
}

function ico(png, size) {
  const head = Buffer.alloc(22)
  head.writeUInt16LE(0, 0)
  head.writeUInt16LE(1, 2) // icon
  head.writeUInt16LE(1, 4) // one image
  head[6] = size % 256
  head[7] = size % 256
  head.writeUInt16LE(1, 10) // colour planes
  head.writeUInt16LE(32, 12) // bits per pixel
  head.writeUInt32LE(png.length, 14)
  head.writeUInt32LE(22, 18) // offset of the image
  return Buffer.concat([head, png])
}

function icns(png) {
  const element = Buffer.alloc(8)
  element.write('ic07', 0, 'latin1')
  element.writeUInt32BE(png.length + 8, 4)
  const head = Buffer.alloc(8)
  head.write('icns', 0, 'latin1')
  head.writeUInt32BE(png.length + 16, 4)
  return Buffer.concat([head, element, png])
}

function write(folder, name, data) {
  const path = fileURLToPath(new URL(name, folder))
  writeFileSync(path, data)
  console.log(`wrote ${path}`)
}

const rgbaAt = process.argv.indexOf('--rgba')
if (rgbaAt !== -1) {
  writeFileSync(process.argv[rgbaAt + 1], drawIcon(128).rgba)
} else {
  write(ASSETS, 'logo.png', encodePng(drawLogo()))
  write(ASSETS, 'ollama.png', encodePng(drawOllama()))
  mkdirSync(ICONS, { recursive: true })
  const mark = encodePng(drawIcon(128))
  write(ICONS, '32x32.png', encodePng(drawIcon(32)))
  write(ICONS, '128x128.png', mark)
  write(ICONS, '128x128@2x.png', encodePng(drawIcon(256)))
  write(ICONS, 'icon.ico', ico(mark, 128))
  write(ICONS, 'icon.icns', icns(mark))
}
