// What a window manager does when the user clicks a window's close button (a WM_DELETE_WINDOW
// message to the window), and what is on the screen beyond the web view: the popup windows
// mapped over it (a menu) and a picture of the whole screen. Xvfb runs no window manager, so
// the tests speak the X protocol themselves (the display takes local connections without
// authorisation).

import net from 'node:net';
import zlib from 'node:zlib';

function connect(display) {
  const number = display.replace(/^:/, '').split('.')[0];
  return net.createConnection(`/tmp/.X11-unix/X${number}`);
}

// Reads replies of known length from the connection, in order.
function reader(socket) {
  let buffered = Buffer.alloc(0);
  const waiting = [];
  const pump = () => {
    while (waiting.length) {
      const { size, resolve } = waiting[0];
      const need = typeof size === 'function' ? size(buffered) : size;
      if (need === null || buffered.length < need) return;
      waiting.shift();
      resolve(buffered.subarray(0, need));
      buffered = buffered.subarray(need);
    }
  };
  socket.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    pump();
  });
  return (size) =>
    new Promise((resolve, reject) => {
      socket.once('error', reject);
      waiting.push({ size, resolve });
      pump();
    });
}

const padded = (n) => (n + 3) & ~3;

async function internAtom(socket, read, name) {
  const request = Buffer.alloc(8 + padded(name.length));
  request.writeUInt8(16, 0); // InternAtom
  request.writeUInt8(0, 1); // create it if it does not exist
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(name.length, 4);
  request.write(name, 8, 'latin1');
  socket.write(request);
  const reply = await read(32);
  if (reply[0] !== 1) throw new Error(`InternAtom ${name} failed`);
  return reply.readUInt32LE(8);
}

// One connection for `work({ socket, read, root })`; it is closed afterwards.
async function withDisplay(display, work) {
  const socket = connect(display);
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  try {
    const read = reader(socket);
    const setup = Buffer.alloc(12);
    setup.write('l', 0, 'latin1'); // little-endian
    setup.writeUInt16LE(11, 2);
    socket.write(setup);
    const accepted = await read((b) => (b.length < 8 ? null : 8 + b.readUInt16LE(6) * 4));
    if (accepted[0] !== 1) throw new Error('the display refused the connection');
    // The first screen's root follows the vendor's name and the pixmap formats.
    const root = accepted.readUInt32LE(40 + padded(accepted.readUInt16LE(24)) + 8 * accepted[29]);
    return await work({ socket, read, root });
  } finally {
    socket.destroy();
  }
}

// A request of `words` 4-byte units: opcode, the byte after it, then 32-bit values from byte 4.
function request(opcode, data, words) {
  const buffer = Buffer.alloc(words * 4);
  buffer.writeUInt8(opcode, 0);
  buffer.writeUInt8(data, 1);
  buffer.writeUInt16LE(words, 2);
  return buffer;
}

// A reply, or an error (32 bytes, first byte 0) that answers null.
const replyOrError = (read, size) =>
  read((b) => (b.length < 8 ? null : b[0] === 0 ? 32 : size(b))).then((reply) => (reply[0] === 0 ? null : reply));
const sized = (b) => 32 + b.readUInt32LE(4) * 4;

/** Asks the window `id` (a number or decimal text) to close, as a window manager does. */
export async function askToClose(display, id) {
  await withDisplay(display, async ({ socket, read }) => {
    const protocols = await internAtom(socket, read, 'WM_PROTOCOLS');
    const deleteWindow = await internAtom(socket, read, 'WM_DELETE_WINDOW');
    const send = Buffer.alloc(44);
    send.writeUInt8(25, 0); // SendEvent, not propagated
    send.writeUInt16LE(11, 2);
    send.writeUInt32LE(Number(id), 4);
    send.writeUInt32LE(0, 8); // no event mask: to the window's owner
    send.writeUInt8(33, 12); // ClientMessage
    send.writeUInt8(32, 13); // format
    send.writeUInt32LE(Number(id), 16);
    send.writeUInt32LE(protocols, 20);
    send.writeUInt32LE(deleteWindow, 24);
    socket.write(send);
    // A round trip, so the message has gone out before the connection closes.
    await internAtom(socket, read, 'WM_DELETE_WINDOW');
  });
}

/**
 * The popup windows mapped on the screen (override-redirect, as a menu or a tooltip is), each
 * { id, x, y, width, height }.
 */
export function mappedPopups(display) {
  return withDisplay(display, async ({ socket, read, root }) => {
    const tree = request(15, 0, 2); // QueryTree
    tree.writeUInt32LE(root, 4);
    socket.write(tree);
    const reply = await read((b) => (b.length < 8 ? null : sized(b)));
    const children = Array.from({ length: reply.readUInt16LE(16) }, (_, i) => reply.readUInt32LE(32 + 4 * i));
    const popups = [];
    for (const id of children) {
      const attributes = request(3, 0, 2); // GetWindowAttributes
      attributes.writeUInt32LE(id, 4);
      socket.write(attributes);
      // A window may go between the two requests.
      const seen = await replyOrError(read, () => 44);
      const viewable = seen && seen[26] === 2;
      if (!viewable || !seen[27]) continue;
      const geometry = request(14, 0, 2); // GetGeometry
      geometry.writeUInt32LE(id, 4);
      socket.write(geometry);
      const box = await replyOrError(read, () => 32);
      if (box)
        popups.push({
          id,
          x: box.readInt16LE(12),
          y: box.readInt16LE(14),
          width: box.readUInt16LE(16),
          height: box.readUInt16LE(18),
        });
    }
    return popups;
  });
}

// An RGB picture as PNG: rows of filter 0, one zlib stream.
export function png(width, height, rgb) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.writeUInt8(8, 8); // bits per channel
  header.writeUInt8(2, 9); // RGB
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (1 + width * 3) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A PNG of the whole screen (a 24-bit display), menus and dialogs included. */
export function screenPicture(display) {
  return withDisplay(display, async ({ socket, read, root }) => {
    const geometry = request(14, 0, 2);
    geometry.writeUInt32LE(root, 4);
    socket.write(geometry);
    const box = await read(32);
    const width = box.readUInt16LE(16);
    const height = box.readUInt16LE(18);
    const image = request(73, 2, 5); // GetImage, ZPixmap
    image.writeUInt32LE(root, 4);
    image.writeUInt16LE(width, 12);
    image.writeUInt16LE(height, 14);
    image.writeUInt32LE(0xffffffff, 16);
    socket.write(image);
    const reply = await read((b) => (b.length < 8 ? null : sized(b)));
    if (reply[0] !== 1 || reply[1] !== 24) throw new Error('the screen is not a 24-bit picture');
    // Four bytes a pixel, blue first.
    const rgb = Buffer.alloc(width * height * 3);
    for (let i = 0; i < width * height; i++) {
      rgb[3 * i] = reply[32 + 4 * i + 2];
      rgb[3 * i + 1] = reply[32 + 4 * i + 1];
      rgb[3 * i + 2] = reply[32 + 4 * i];
    }
    return png(width, height, rgb);
  });
}

/** The colour of one pixel of the screen at (x, y), as 'rrggbb'. */
export function pixelAt(display, x, y) {
  return withDisplay(display, async ({ socket, read, root }) => {
    const image = request(73, 2, 5); // GetImage, ZPixmap
    image.writeUInt32LE(root, 4);
    image.writeInt16LE(x, 8);
    image.writeInt16LE(y, 10);
    image.writeUInt16LE(1, 12);
    image.writeUInt16LE(1, 14);
    image.writeUInt32LE(0xffffffff, 16);
    socket.write(image);
    const reply = await read((b) => (b.length < 8 ? null : sized(b)));
    if (reply[0] !== 1) throw new Error('the screen could not be read');
    const hex = (n) => n.toString(16).padStart(2, '0');
    return hex(reply[34]) + hex(reply[33]) + hex(reply[32]);
  });
}
