// The sonovar engine, built to standalone WebAssembly (sonovar.wasm), called through its
// public C interface (include/sonovar/sonovar.h) and nothing else.  One instance is one
// engine with its own memory, so it plays one song at a time; the page keeps one in the
// audio worklet (playing) and one on the main thread (saving a WAV).  Runs in either
// scope: no fetch, TextDecoder or SharedArrayBuffer, which the worklet scope lacks.

export const SV_RATE = 44100;         // frames per second of a render unless the start says
export const SV_RATE_MIN = 8000;      // the output rates a start may choose
export const SV_RATE_MAX = 192000;
export const SV_FRAME_VALUES = 2;     // left then right, signed 16-bit (or float)
// The choice that plays each module by its own default rules, as sonovar-render does without
// --rules: our own songs, composed for the compact rules, by those; every other module by ft2.
export const RULES_DEFAULT = 'default';
export const SV_REASON_BYTES = 160;   // room that always holds a whole refusal reason
export const SV_MAX_CHANNELS = 64;
// sv_status for wasm32: the int32 error, then the reason's SV_REASON_BYTES.
const STATUS_BYTES = 4 + SV_REASON_BYTES;
const STATUS_REASON = 4;
export const ENGINE_BLOCK_FRAMES = 2048;  // the engine's block, the most one render asks for

// The sound a start chooses (sonovar.h's sv_start_options): the interpolation by name, the
// stereo separation in percent, the gain in dB and the sample format.  The defaults are the
// player's own bytes.
export const INTERPOLATIONS = ['nearest', 'linear', 'cubic', 'sinc'];
const INTERPOLATION_NUMBERS = { linear: 0, nearest: 1, cubic: 2, sinc: 3 };  // SV_INTERPOLATION_*
export const FORMAT_S16 = 's16';
export const FORMAT_FLOAT = 'float';
const FORMAT_NUMBERS = { s16: 0, float: 1 };  // SV_FORMAT_S16, SV_FORMAT_FLOAT
export const SOUND_DEFAULT = Object.freeze({
  interpolation: 'linear', stereo_separation: 100, gain_db: 0, format: FORMAT_S16,
});
export const SEPARATION_MAX = 200;  // SV_SEPARATION_MAX
export const GAIN_DB_MIN = -96;     // SV_GAIN_DB_MIN
export const GAIN_DB_MAX = 24;      // SV_GAIN_DB_MAX

// sv_start_options for wasm32: six int32 (rate, levels, subsong, format, interpolation,
// stereo separation), then the gain's double on its 8-byte alignment.
const OPTIONS_BYTES = 32;
const OPTIONS_RATE = 0;
const OPTIONS_LEVELS = 4;
const OPTIONS_FORMAT = 12;
const OPTIONS_INTERPOLATION = 16;
const OPTIONS_SEPARATION = 20;
const OPTIONS_GAIN = 24;

// sv_cell: five bytes, note, instrument, volume column, effect, parameter.
const CELL_BYTES = 5;

// sv_position as the C compiler lays it out for wasm32: five int32, a uint32, a uint64 and
// a double, each on its natural alignment.
const POSITION_BYTES = 40;
const POSITION_ORDER = 0;
const POSITION_PATTERN = 4;
const POSITION_ROW = 8;
const POSITION_SPEED = 12;
const POSITION_TEMPO = 16;
const POSITION_ENDS = 20;
const POSITION_FRAMES = 24;
const POSITION_SECONDS = 32;
const UINT32_RANGE = 4294967296;

// What the module imports: the C library tells its host that memory grew (the views below
// are refreshed lazily instead), and, where the C++ library gives up (a loader's vector that
// cannot grow in a memory that cannot either), it exits: that call throws here, so the call
// into the engine fails with a reason instead of the module failing to instantiate.
function engine_imports() {
  return {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: {
      proc_exit: (code) => { throw new Error(`the engine stopped (exit status ${code})`); },
    },
  };
}

// Instantiates the module from its bytes (an ArrayBuffer or a compiled WebAssembly.Module)
// and resolves with an Engine; rejects with a one-line reason.
export async function engine_create(wasm) {
  const imported = engine_imports();
  let instance;
  if (wasm instanceof WebAssembly.Module) {
    instance = await WebAssembly.instantiate(wasm, imported);
  } else {
    instance = (await WebAssembly.instantiate(wasm, imported)).instance;
  }
  return new Engine(instance);
}

export class Engine {
  constructor(instance) {
    this.exports = instance.exports;
    this.memory = this.exports.memory;
    // The C library's and the engine's own start-up (constructors of static values).
    if (this.exports._initialize) this.exports._initialize();
    this.status_ptr = this.exports.malloc(STATUS_BYTES);
    this.reason_ptr = this.status_ptr + STATUS_REASON;
    this.position_ptr = this.exports.malloc(POSITION_BYTES);
    // Room for a block of float frames, which also holds one of 16-bit frames.
    this.frames_ptr = this.exports.malloc(ENGINE_BLOCK_FRAMES * SV_FRAME_VALUES * 4);
    this.options_ptr = this.exports.malloc(OPTIONS_BYTES);
    this.sample_format = FORMAT_S16;  // of the song started
    this.levels_ptr = this.exports.malloc(SV_MAX_CHANNELS * 4);
    this.cells_ptr = this.exports.malloc(SV_MAX_CHANNELS * CELL_BYTES);
    this.module = 0;
    this.bytes_view = null;
  }

  // The memory as bytes; a new view after the module's memory has grown.
  heap() {
    if (this.bytes_view === null || this.bytes_view.buffer !== this.memory.buffer) {
      this.bytes_view = new Uint8Array(this.memory.buffer);
    }
    return this.bytes_view;
  }

  // A terminated C string of printable ASCII (every name the interface hands out is
  // cleaned to it) as a JavaScript string.
  read_string(ptr) {
    if (ptr === 0) return '';
    const heap = this.heap();
    let text = '';
    for (let at = ptr; at < heap.length && heap[at] !== 0; ++at) text += String.fromCharCode(heap[at]);
    return text;
  }

  // Calls `body(ptr)` with `text` as a terminated C string in the module's memory.
  with_string(text, body) {
    const ptr = this.exports.malloc(text.length + 1);
    const heap = this.heap();
    for (let i = 0; i < text.length; ++i) heap[ptr + i] = text.charCodeAt(i) & 0x7f;
    heap[ptr + text.length] = 0;
    try {
      return body(ptr);
    } finally {
      this.exports.free(ptr);
    }
  }

  rules_available(name) {
    return this.with_string(name, (ptr) => this.exports.sv_rules_available(ptr)) === 1;
  }

  rules_best() { return this.read_string(this.exports.sv_rules_best()); }

  // Loads module bytes (a Uint8Array) and, once they load, lets go of the module held
  // before (so a refused module leaves the one playing as it was); returns null, or the
  // refusal's one line.
  load(bytes) {
    const data_ptr = this.exports.malloc(Math.max(bytes.length, 1));
    this.heap().set(bytes, data_ptr);
    const module = this.exports.sv_load_memory(data_ptr, bytes.length, this.status_ptr);
    this.exports.free(data_ptr);
    if (module === 0) return this.read_string(this.reason_ptr) || 'the module was refused';
    this.unload();
    this.module = module;
    return null;
  }

  unload() {
    if (this.module !== 0) this.exports.sv_free(this.module);
    this.module = 0;
  }

  title() { return this.read_string(this.exports.sv_title(this.module)); }
  tracker() { return this.read_string(this.exports.sv_tracker(this.module)); }
  // The song message, lines separated by '\n'; '' where the format has none.
  message() { return this.read_string(this.exports.sv_message(this.module)); }
  // Rows of pattern `pattern`; 0 outside the module's patterns.
  pattern_rows(pattern) { return this.exports.sv_pattern_rows(this.module, pattern); }
  // The cells of the first `count` channels of a pattern row as the file holds them:
  // [{ note, instrument, volume, effect, param }, ...]; [] outside the patterns and rows.
  pattern_row(pattern, row, count) {
    const got = this.exports.sv_pattern_row(this.module, pattern, row, this.cells_ptr,
      Math.min(count, SV_MAX_CHANNELS));
    const heap = this.heap();
    const cells = [];
    for (let c = 0; c < got; ++c) {
      const at = this.cells_ptr + c * CELL_BYTES;
      cells.push({ note: heap[at], instrument: heap[at + 1], volume: heap[at + 2], effect: heap[at + 3],
        param: heap[at + 4] });
    }
    return cells;
  }
  format() { return this.read_string(this.exports.sv_format(this.module)); }  // "XM", "MOD"
  channels() { return this.exports.sv_channels(this.module); }
  orders() { return this.exports.sv_orders(this.module); }

  // The instruments with their samples' names: [{ name, samples: [name, ...] }, ...].
  instruments() {
    const list = [];
    const count = this.exports.sv_instruments(this.module);
    for (let i = 0; i < count; ++i) {
      const samples = [];
      const sample_count = this.exports.sv_samples(this.module, i);
      for (let s = 0; s < sample_count; ++s) {
        samples.push(this.read_string(this.exports.sv_sample_name(this.module, i, s)));
      }
      list.push({ name: this.read_string(this.exports.sv_instrument_name(this.module, i)), samples });
    }
    return list;
  }

  // The engine's rate nearest to `rate` (an AudioContext's, say).
  static rate_for(rate) {
    return Math.min(SV_RATE_MAX, Math.max(SV_RATE_MIN, Math.round(rate)));
  }

  // Starts the module held from its beginning by the named rules, or by the module's own
  // default for RULES_DEFAULT, with `sound` (SOUND_DEFAULT's fields), its channels' levels
  // measured unless `levels` is false (a render nobody watches), at `rate` frames per second
  // (SV_RATE unless named); null, or why not.
  start(rules, sound = SOUND_DEFAULT, levels = true, rate = SV_RATE) {
    this.exports.sv_start_options_default(this.options_ptr);
    const options = new DataView(this.memory.buffer, this.options_ptr, OPTIONS_BYTES);
    const interpolation = INTERPOLATION_NUMBERS[sound.interpolation];
    const format = FORMAT_NUMBERS[sound.format];
    if (interpolation === undefined) return `no interpolation named ${sound.interpolation}`;
    if (format === undefined) return `no sample format named ${sound.format}`;
    options.setInt32(OPTIONS_RATE, rate, true);
    options.setInt32(OPTIONS_LEVELS, levels ? 1 : 0, true);
    options.setInt32(OPTIONS_FORMAT, format, true);
    options.setInt32(OPTIONS_INTERPOLATION, interpolation, true);
    options.setInt32(OPTIONS_SEPARATION, sound.stereo_separation, true);
    options.setFloat64(OPTIONS_GAIN, sound.gain_db, true);
    const begin = (ptr) => this.exports.sv_start_with(this.module, ptr, this.options_ptr,
      this.status_ptr);
    const started = rules === RULES_DEFAULT ? begin(0) : this.with_string(rules, begin);
    if (started !== 1) return this.read_string(this.reason_ptr) || 'the song cannot start';
    this.sample_format = sound.format;
    return null;
  }

  // The rules the started song plays by ('compact', 'ft2', 'protracker').
  rules_playing() { return this.read_string(this.exports.sv_rules(this.module)); }

  stop() { if (this.module !== 0) this.exports.sv_stop(this.module); }

  // Renders `frames` (at most ENGINE_BLOCK_FRAMES) frames in the format the song was
  // started with; returns an Int16Array (16-bit) or a Float32Array (float, full scale 1.0)
  // view of them, valid until the next call into the module.
  render(frames) {
    if (this.sample_format === FORMAT_FLOAT) {
      const done = this.exports.sv_render_float(this.module, this.frames_ptr, frames);
      return new Float32Array(this.memory.buffer, this.frames_ptr, done * SV_FRAME_VALUES);
    }
    const done = this.exports.sv_render(this.module, this.frames_ptr, frames);
    return new Int16Array(this.memory.buffer, this.frames_ptr, done * SV_FRAME_VALUES);
  }

  jump(order) { return this.exports.sv_jump(this.module, order) === 1; }

  // Goes to frame `frame` of the render from the start, exactly (sv_seek_frame).
  seek_frame(frame) { return this.exports.sv_seek_frame(this.module, BigInt(frame)) === 1; }

  // The length of the module held by the named rules, in frames at `rate` (SV_RATE unless
  // named), as sonovar-render renders it, measured without a start (a walk of the song's
  // ticks on this instance's thread: the page's main thread, never the audio thread); -1
  // when it does not end within the interface's limit, -2 when the rules are not to be had.
  length_of(rules, rate = SV_RATE) {
    const measure = (ptr) => Number(this.exports.sv_length_of(this.module, ptr, 0, rate));
    return rules === RULES_DEFAULT ? measure(0) : this.with_string(rules, measure);
  }

  // Whether the frames rendered so far end where sonovar-render's render with `loops`
  // more passes stops (its --loop): after the block at whose end the song stands at the
  // rules' stop order, or has ended more than `loops` times.  Render in requests that end
  // on the 2048-frame blocks' boundaries (128-frame quanta do) to see every block's end.
  ended(loops) { return this.exports.sv_ended(this.module, loops) === 1; }

  position() {
    if (this.exports.sv_get_position(this.module, this.position_ptr) !== 1) return null;
    const view = new DataView(this.memory.buffer, this.position_ptr, POSITION_BYTES);
    return {
      order: view.getInt32(POSITION_ORDER, true),
      pattern: view.getInt32(POSITION_PATTERN, true),
      row: view.getInt32(POSITION_ROW, true),
      speed: view.getInt32(POSITION_SPEED, true),
      tempo: view.getInt32(POSITION_TEMPO, true),
      ends: view.getUint32(POSITION_ENDS, true),
      frames: view.getUint32(POSITION_FRAMES, true) +
        view.getUint32(POSITION_FRAMES + 4, true) * UINT32_RANGE,
      seconds: view.getFloat64(POSITION_SECONDS, true),
    };
  }

  // Levels of the first `count` channels, 0..1 each, as a new Float32Array.
  levels(count) {
    const wanted = Math.min(count, SV_MAX_CHANNELS);
    const got = this.exports.sv_levels(this.module, this.levels_ptr, wanted);
    return new Float32Array(this.memory.buffer, this.levels_ptr, got).slice();
  }
}
