// What a window manager does when the user clicks a window's close button: a WM_DELETE_WINDOW
// message to the window. Xvfb runs no window manager, so the tests speak the X protocol
// themselves (the display takes local connections without authorisation).

import net from 'node:net';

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

/** Asks the window `id` (a number or decimal text) to close, as a window manager does. */
export async function askToClose(display, id) {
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
  } finally {
    socket.destroy();
  }
}
