// A small client of the browser's DevTools protocol for the page test: it starts Debian's
// chromium headless, reads the address it announces, and speaks the protocol over a
// WebSocket (node's own when it has one, otherwise the few frames the protocol needs,
// written here over a plain socket: node 18, Debian 12's, has no WebSocket).
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import http from 'node:http';

// A text-frame WebSocket client: masked frames out, unmasked frames in (RFC 6455), enough
// for the DevTools protocol, which sends one text message per frame.
class SocketLink {
  constructor(url) {
    this.handlers = [];
    this.buffer = Buffer.alloc(0);
    this.parts = [];
    this.opened = new Promise((resolve, reject) => {
      const key = randomBytes(16).toString('base64');
      const request = http.request(url.replace(/^ws:/, 'http:'), {
        headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Key': key,
                   'Sec-WebSocket-Version': '13' } });
      request.on('upgrade', (response, socket, head) => {
        const accept = createHash('sha1')
          .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        if (response.headers['sec-websocket-accept'] !== accept) {
          reject(new Error('the browser answered the WebSocket handshake wrongly'));
          return;
        }
        this.socket = socket;
        socket.on('data', (data) => this.receive(data));
        if (head.length) this.receive(head);
        resolve();
      });
      request.on('error', reject);
      request.end();
    });
  }

  receive(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    for (;;) {
      if (this.buffer.length < 2) return;
      const fin = (this.buffer[0] & 0x80) !== 0;
      const opcode = this.buffer[0] & 0x0f;
      let length = this.buffer[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (this.buffer.length < 4) return;
        length = this.buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (this.buffer.length < 10) return;
        length = Number(this.buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (this.buffer.length < at + length) return;
      const payload = this.buffer.subarray(at, at + length);
      this.buffer = this.buffer.subarray(at + length);
      if (opcode === 0x1 || opcode === 0x0) {
        this.parts.push(Buffer.from(payload));
        if (fin) {
          const text = Buffer.concat(this.parts).toString('utf8');
          this.parts = [];
          for (const handler of this.handlers) handler(text);
        }
      }
    }
  }

  send(text) {
    const payload = Buffer.from(text, 'utf8');
    const mask = randomBytes(4);
    let header;
    if (payload.length < 126) {
      header = Buffer.from([0x81, 0x80 | payload.length]);
    } else if (payload.length < 65536) {
      header = Buffer.alloc(4);
      header[0] = 0x81; header[1] = 0x80 | 126; header.writeUInt16BE(payload.length, 2);
    } else {
      header = Buffer.alloc(10);
      header[0] = 0x81; header[1] = 0x80 | 127; header.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i & 3];
    this.socket.write(Buffer.concat([header, mask, payload]));
  }

  on_message(handler) { this.handlers.push(handler); }
  close() { if (this.socket) this.socket.destroy(); }
}

// Node's own WebSocket behind the same three calls.
class NodeLink {
  constructor(url) {
    this.ws = new globalThis.WebSocket(url);
    this.opened = new Promise((resolve, reject) => {
      this.ws.onopen = () => resolve();
      this.ws.onerror = () => reject(new Error('cannot open the DevTools WebSocket'));
    });
  }
  send(text) { this.ws.send(text); }
  on_message(handler) { this.ws.addEventListener('message', (event) => handler(String(event.data))); }
  close() { this.ws.close(); }
}

// Starts chromium and returns { browser, log_path, close() } once it announces its DevTools
// address; its standard error goes to log_path.
export async function cdp_launch(chromium, profile_dir, log_path, wait_ms) {
  const log = createWriteStream(log_path);
  const child = spawn(chromium, [
    '--headless', '--no-sandbox', '--autoplay-policy=no-user-gesture-required',
    '--remote-debugging-port=0', `--user-data-dir=${profile_dir}`, '--no-first-run',
    '--disable-gpu', '--window-size=960,640', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let seen = '';
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('chromium announced no DevTools address')), wait_ms);
    child.stderr.on('data', (data) => {
      log.write(data);
      seen += data.toString();
      const match = seen.match(/DevTools listening on (ws:\/\/\S+)/);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`chromium ended (status ${code})`)); });
  });
  const link = typeof globalThis.WebSocket === 'function' ? new NodeLink(address) : new SocketLink(address);
  await link.opened;
  const browser = new Session(link);
  return {
    browser,
    close() { link.close(); child.kill('SIGKILL'); log.end(); },
  };
}

// Commands and events of one connection; `session` picks a page's session (flat mode).
class Session {
  constructor(link) {
    this.link = link;
    this.next_id = 1;
    this.pending = new Map();
    this.listeners = [];
    link.on_message((text) => {
      const message = JSON.parse(text);
      if (message.id !== undefined && this.pending.has(message.id)) {
        const { resolve, reject } = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
        else resolve(message.result);
      } else if (message.method) {
        for (const listener of this.listeners) listener(message);
      }
    });
  }

  send(method, params = {}, session_id = undefined) {
    const id = this.next_id++;
    const message = { id, method, params };
    if (session_id) message.sessionId = session_id;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.link.send(JSON.stringify(message));
    });
  }

  // Resolves with the first event named `method` for which `accept` holds.
  wait_event(method, accept = () => true) {
    return new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === method && accept(message.params, message)) {
          this.listeners.splice(this.listeners.indexOf(listener), 1);
          resolve(message.params);
        }
      };
      this.listeners.push(listener);
    });
  }

  on_event(listener) { this.listeners.push(listener); }
}
