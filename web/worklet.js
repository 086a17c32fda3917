// The audio worklet's processor: it instantiates the engine from the bytes the page posts
// (the worklet scope cannot fetch), and renders every quantum of the AudioContext itself,
// 128 frames at the context's own rate (the engine started at it), straight from the
// engine's output (16-bit, or float where the page chose float samples).  It owns the engine
// instance that plays; the audio rendering thread alone runs it.  To the page it posts the
// position and the channels' levels a few dozen times a second, and on request the first
// frames it played, as they went out, and that the song has ended.
import { engine_create, FORMAT_FLOAT, RULES_DEFAULT, SV_FRAME_VALUES } from './engine.js';

const SAMPLE_SCALE = 1 / 32768;   // a 16-bit value to the float the audio graph carries
const REPORT_EVERY_QUANTA = 8;    // a position report every 8 x 128 frames (23 ms)
const QUANTUM_FRAMES = 128;       // the audio graph's render quantum, which divides a block

class SonovarProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.engine = null;
    this.playing = false;       // rendering (not paused) a started song
    this.channels = 0;
    this.quanta = 0;
    this.capture = null;        // { values: Int16Array, filled } while the first frames are kept
    this.loops = 0;             // the song's further passes before it ends: 0, or -1 for ever
    this.rate = 0;              // the song's frames per second (the context's)
    this.port.onmessage = (event) => this.receive(event.data);
  }

  post_error(text) { this.port.postMessage({ type: 'error', text }); }

  async receive(message) {
    try {
      if (message.type === 'init') {
        this.engine = await engine_create(message.wasm);
        const rules = [RULES_DEFAULT, ...['compact', 'ft2', 'protracker', 'st3'].filter((name) => this.engine.rules_available(name))];
        this.port.postMessage({ type: 'ready', rules, best: this.engine.rules_best() });
      } else if (message.type === 'load') {
        this.load(message);
      } else if (message.type === 'play') {
        this.playing = this.engine !== null && this.engine.module !== 0;
      } else if (message.type === 'pause') {
        this.playing = false;
      } else if (message.type === 'step') {
        this.step(message.delta);
      } else if (message.type === 'loops') {
        this.loops = message.loops;
      } else if (message.type === 'seek') {
        this.seek(message.seconds);
      }
    } catch (error) {
      this.post_error(`the engine failed: ${error.message || error}`);
    }
  }

  // A new song (or the same one under other rules) from its bytes, from its beginning.  A
  // module the engine refuses leaves the song playing as it was.
  load(message) {
    const refused = this.engine.load(new Uint8Array(message.bytes));
    if (refused !== null) {
      this.port.postMessage({ type: 'refused', name: message.name, text: refused });
      return;
    }
    this.playing = false;
    this.loops = message.loops;
    const not_started = this.engine.start(message.rules, message.sound, true, message.rate);
    if (not_started !== null) {
      this.engine.unload();
      this.port.postMessage({ type: 'refused', name: message.name, text: not_started, stopped: true });
      return;
    }
    this.channels = this.engine.channels();
    this.rate = message.rate;
    this.capture = message.capture_frames > 0
      ? { values: new Int16Array(message.capture_frames * SV_FRAME_VALUES), filled: 0 } : null;
    this.port.postMessage({
      type: 'loaded', name: message.name, rules: this.engine.rules_playing(), title: this.engine.title(),
      channels: this.channels, orders: this.engine.orders(), rate: message.rate,
    });
    this.playing = message.play;
    this.report();
  }

  // The previous or next order: a position jump at the next row start.
  step(delta) {
    if (this.engine === null || this.engine.module === 0) return;
    const position = this.engine.position();
    const order = (position ? position.order : 0) + delta;
    if (order >= 0 && order < this.engine.orders()) this.engine.jump(order);
  }

  report() {
    const position = this.engine.position();
    if (position === null) return;
    this.port.postMessage({ type: 'position', position, levels: this.engine.levels(this.channels) });
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (!this.playing || output.length < SV_FRAME_VALUES) return true;
    const left = output[0];
    const right = output[1];
    const values = this.engine.render(left.length);
    const frames = values.length / SV_FRAME_VALUES;
    const scale = this.engine.sample_format === FORMAT_FLOAT ? 1 : SAMPLE_SCALE;
    for (let i = 0; i < frames; ++i) {
      left[i] = values[2 * i] * scale;
      right[i] = values[2 * i + 1] * scale;
    }
    if (this.capture !== null) this.keep(left, right, frames);
    // The song's end, where sonovar-render and sonovar-play end it: the player's order 24
    // under the compact rules, else the song's own end (never, while it loops).  The quanta
    // divide the engine's blocks, so the end of every block is seen.
    if (this.engine.ended(this.loops)) {
      this.playing = false;
      this.report();
      this.port.postMessage({ type: 'ended' });
    } else if (++this.quanta % REPORT_EVERY_QUANTA === 0) {
      this.report();
    }
    return true;
  }

  // To `seconds` into the render from the start, on a quantum's boundary of the song's
  // frames: the quanta then go on dividing the engine's blocks, whose ends the end test
  // reads.  The position is reported at once, so that the slider does not jump back.
  seek(seconds) {
    if (this.engine === null || this.engine.module === 0) return;
    const frame = Math.max(0, Math.round((seconds * this.rate) / QUANTUM_FRAMES)) * QUANTUM_FRAMES;
    if (this.engine.seek_frame(frame)) this.report();
  }

  // The frames as they go out, turned back into 16-bit values, until the capture is full.
  keep(left, right, frames) {
    const capture = this.capture;
    const room = (capture.values.length - capture.filled) / SV_FRAME_VALUES;
    const n = Math.min(frames, room);
    for (let i = 0; i < n; ++i) {
      capture.values[capture.filled++] = Math.round(left[i] * 32768);
      capture.values[capture.filled++] = Math.round(right[i] * 32768);
    }
    if (capture.filled === capture.values.length) {
      this.port.postMessage({ type: 'captured', values: capture.values }, [capture.values.buffer]);
      this.capture = null;
    }
  }
}

registerProcessor('sonovar', SonovarProcessor);
