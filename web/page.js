// The page's main thread: the AudioContext at 44100 Hz and its worklet (worklet.js), which
// plays; the controls (demo song, a local file by picker or drop, rule set, play and pause,
// previous and next order, saving a WAV rendered here by an engine of its own); the song's
// facts, its position and time, and the channels' levels drawn live.  Errors show in one
// line.  Everything here runs on the page's main thread.
import { engine_create, RULES_DEFAULT, SV_RATE } from './engine.js';
import { wav_render, WAV_SECONDS_MAX } from './wav.js';

// The engine on WebAssembly's SIMD where the browser has it, the plain build elsewhere: both
// render the same bytes.  The probe is a module of one function returning a 128-bit value,
// valid only where the browser knows the SIMD instructions.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
const WASM_URL = WebAssembly.validate(SIMD_PROBE) ? 'sonovar-simd.wasm' : 'sonovar.wasm';
const DEMO_URL = 'velmarch.xm';
const DEMO_NAME = 'velmarch.xm';
const HISTORY_COLUMNS = 208;   // level history kept for the picture, one column per report
const PEAK_FALL_PER_FRAME = 0.012;

const $ = (id) => document.getElementById(id);
const ui = {
  demo: $('demo'), file: $('file'), rules: $('rules'), previous: $('previous'), play: $('play'),
  next: $('next'), save: $('save'), title: $('title'), name: $('name'),
  playing_rules: $('playing-rules'), order: $('order'), row: $('row'), tempo: $('tempo'),
  time: $('time'), canvas: $('levels'), error: $('error'),
};

const state = {
  context: null, node: null, wasm_bytes: null, saver: null, measurer: null,
  song: null,          // { name, bytes } of the song playing (or paused)
  pending: null,       // { name, bytes } handed to the worklet, not yet answered
  loaded: null,        // what the worklet said of it (title, channels, orders) and, once the
                       // main thread measured it, length_frames
  playing: false,
  ended: false,        // the song played to its end; Play starts it again
  was_playing: false,  // whether a song played when the pending one was handed over
  position: null,
  levels: new Float32Array(0),
  peaks: new Float32Array(0),
  history: [],
  capture: null,       // { resolve, frames } for the next started song
};

function show_error(text) { ui.error.textContent = text; ui.error.title = text; }
function clear_error() { show_error(''); }

function format_time(seconds) {
  if (!(seconds >= 0)) return '--:--';
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - minutes * 60;
  return `${minutes}:${rest.toFixed(1).padStart(4, '0')}`;
}

function set_playing(playing) {
  state.playing = playing;
  ui.play.textContent = playing ? 'Pause' : 'Play';
}

function enable_song_controls(enabled) {
  for (const control of [ui.previous, ui.play, ui.next, ui.save]) control.disabled = !enabled;
}

// The worklet's answers.
function receive(message) {
  if (message.type === 'ready') {
    ui.rules.innerHTML = '';
    for (const name of message.rules) {
      const label = name === RULES_DEFAULT ? "the module's own" : name;
      ui.rules.add(new Option(label, name, false, name === RULES_DEFAULT));
    }
    ui.rules.disabled = false;
    ui.demo.disabled = false;
    page.ready_resolve();
  } else if (message.type === 'loaded') {
    clear_error();
    state.song = state.pending;
    state.loaded = message;
    state.levels = new Float32Array(message.channels);
    state.peaks = new Float32Array(message.channels);
    state.history = [];
    ui.title.textContent = message.title || '(untitled)';
    ui.name.textContent = message.name;
    ui.playing_rules.textContent = message.rules;
    enable_song_controls(true);
    measure_length(state.song, message);
  } else if (message.type === 'refused') {
    show_error(`${message.name}: ${message.text}`);
    if (message.stopped) {
      state.song = null;
      enable_song_controls(false);
      set_playing(false);
    } else if (state.song) {
      set_playing(state.was_playing);
    } else {
      set_playing(false);
    }
  } else if (message.type === 'position') {
    state.position = message.position;
    state.levels = message.levels;
    state.history.push(message.levels);
    if (state.history.length > HISTORY_COLUMNS) state.history.shift();
    show_position();
  } else if (message.type === 'ended') {
    state.ended = true;
    set_playing(false);
  } else if (message.type === 'captured') {
    if (state.capture) state.capture.resolve(message.values);
    state.capture = null;
  } else if (message.type === 'error') {
    show_error(message.text);
  }
}

// The song's length, measured here on the main thread by an engine instance of the page's
// own (not the one saving a WAV, which may be at work), never by the worklet: the walk of an
// endless song takes a second, which on the audio thread would stall the sound.
async function measure_length(song, loaded) {
  try {
    if (!state.measurer) state.measurer = await engine_create(state.wasm_bytes);
    if (state.measurer.load(song.bytes) !== null) return;
    const frames = state.measurer.length_of(loaded.rules);
    if (state.loaded === loaded) loaded.length_frames = frames;
    show_position();
  } catch (error) {
    show_error(`${song.name}: cannot measure its length (${error.message})`);
  }
}

function show_position() {
  const p = state.position;
  const song = state.loaded;
  if (!p || !song) return;
  ui.order.textContent = `${p.order} / ${song.orders} (pattern ${p.pattern})`;
  ui.row.textContent = String(p.row).padStart(2, '0');
  ui.tempo.textContent = `${p.speed} / ${p.tempo}`;
  const total = song.length_frames === undefined ? '--:--'
    : song.length_frames > 0 ? format_time(song.length_frames / SV_RATE) : 'no end';
  ui.time.textContent = `${format_time(p.seconds)} / ${total}`;
}

// The levels as bars with falling peaks above, and their recent history below: one row
// per channel, one column per report, brighter where louder.
function draw() {
  const canvas = ui.canvas;
  const g = canvas.getContext('2d');
  const width = canvas.width;
  const height = canvas.height;
  g.fillStyle = '#0f0e0d';
  g.fillRect(0, 0, width, height);
  const channels = state.levels.length;
  if (channels > 0) {
    const bars_height = Math.round(height * 0.55);
    const slot = width / channels;
    for (let c = 0; c < channels; ++c) {
      const level = Math.min(1, Math.sqrt(state.levels[c] || 0));
      state.peaks[c] = Math.max(level, (state.peaks[c] || 0) - PEAK_FALL_PER_FRAME);
      const x = c * slot + slot * 0.15;
      const w = slot * 0.7;
      const h = level * (bars_height - 8);
      g.fillStyle = `hsl(${36 - 30 * level}, 80%, ${38 + 22 * level}%)`;
      g.fillRect(x, bars_height - h, w, h);
      g.fillStyle = '#e8e4d8';
      g.fillRect(x, bars_height - state.peaks[c] * (bars_height - 8) - 2, w, 2);
    }
    const top = bars_height + 6;
    const row_height = (height - top) / channels;
    const column_width = width / HISTORY_COLUMNS;
    const start = HISTORY_COLUMNS - state.history.length;
    state.history.forEach((levels, i) => {
      for (let c = 0; c < channels; ++c) {
        const level = Math.min(1, Math.sqrt(levels[c] || 0));
        if (level <= 0) continue;
        g.fillStyle = `hsla(${36 - 30 * level}, 85%, ${20 + 45 * level}%, ${0.25 + 0.75 * level})`;
        g.fillRect((start + i) * column_width, top + c * row_height, column_width + 0.5,
          Math.max(1, row_height - 0.5));
      }
    });
  }
  requestAnimationFrame(draw);
}

// Hands a song's bytes to the worklet, which loads and starts it under the chosen rules.
function play_song(name, bytes) {
  if (!state.node || ui.rules.disabled) {
    show_error(`${name}: the engine is not ready yet`);
    return;
  }
  state.pending = { name, bytes };
  state.was_playing = state.playing;
  state.ended = false;
  const capture_frames = state.capture ? state.capture.frames : 0;
  state.node.port.postMessage({
    type: 'load', name, bytes: bytes.slice().buffer, rules: ui.rules.value, play: true, capture_frames,
  });
  set_playing(true);
  state.context.resume().catch(() => show_error('no audio: the browser keeps the sound off'));
}

async function play_demo() {
  try {
    const response = await fetch(DEMO_URL);
    if (!response.ok) throw new Error(`cannot fetch the demo song (${response.status})`);
    play_song(DEMO_NAME, new Uint8Array(await response.arrayBuffer()));
  } catch (error) {
    show_error(error.message);
  }
}

async function play_file(file) {
  try {
    play_song(file.name, new Uint8Array(await file.arrayBuffer()));
  } catch (error) {
    show_error(`${file.name}: cannot read it (${error.message})`);
  }
}

async function save_wav() {
  if (!state.song) return;
  const { name, bytes } = state.song;
  const rules = ui.rules.value;
  ui.save.disabled = true;
  try {
    if (!state.saver) state.saver = await engine_create(state.wasm_bytes);
    const began = performance.now();
    const result = await wav_render(state.saver, bytes, rules, (seconds) => {
      ui.save.textContent = `Saving ${format_time(seconds)}`;
    });
    page.last_save = { rules, blocks: result.blocks, milliseconds: performance.now() - began };
    const link = document.createElement('a');
    link.href = URL.createObjectURL(result.blob);
    link.download = `${name.replace(/\.[^.]*$/, '')}.${result.rules}.wav`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    if (result.cut) show_error(`${name}: no end within ${WAV_SECONDS_MAX / 60} minutes; the WAV stops there, as the renderer's does`);
  } catch (error) {
    show_error(`${name}: cannot save a WAV (${error.message})`);
  } finally {
    ui.save.textContent = 'Save WAV';
    ui.save.disabled = false;
  }
}

function wire_controls() {
  ui.demo.addEventListener('click', play_demo);
  ui.file.addEventListener('change', () => {
    if (ui.file.files.length > 0) play_file(ui.file.files[0]);
    ui.file.value = '';
  });
  ui.rules.addEventListener('change', () => {
    if (state.song) play_song(state.song.name, state.song.bytes);
  });
  ui.play.addEventListener('click', () => {
    if (state.ended && state.song) {
      play_song(state.song.name, state.song.bytes);  // from its beginning again
      return;
    }
    set_playing(!state.playing);
    state.node.port.postMessage({ type: state.playing ? 'play' : 'pause' });
    if (state.playing) state.context.resume();
  });
  ui.previous.addEventListener('click', () => state.node.port.postMessage({ type: 'step', delta: -1 }));
  ui.next.addEventListener('click', () => state.node.port.postMessage({ type: 'step', delta: 1 }));
  ui.save.addEventListener('click', save_wav);
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) play_file(file);
  });
}

async function start() {
  wire_controls();
  requestAnimationFrame(draw);
  if (typeof AudioContext !== 'function') throw new Error('no audio: this browser has no Web Audio');
  try {
    state.context = new AudioContext({ sampleRate: SV_RATE });
  } catch (error) {
    throw new Error(`no audio: ${error.message}`);
  }
  if (!state.context.audioWorklet) throw new Error('no audio: this page needs an audio worklet (serve it over http://localhost or https)');
  const response = await fetch(WASM_URL);
  if (!response.ok) throw new Error(`cannot fetch the engine, ${WASM_URL} (${response.status})`);
  state.wasm_bytes = await response.arrayBuffer();
  await state.context.audioWorklet.addModule('worklet.js');
  state.node = new AudioWorkletNode(state.context, 'sonovar', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
  });
  state.node.connect(state.context.destination);
  state.node.port.onmessage = (event) => receive(event.data);
  state.node.onprocessorerror = () => show_error('the audio worklet stopped with an error');
  state.node.port.postMessage({ type: 'init', wasm: state.wasm_bytes.slice(0) });
}

// What a test (or a curious user at the console) may ask of the page.
const page = {
  ready_resolve: null,
  ready: null,
  // Resolves with the first `seconds` of the next song started, as the worklet played them
  // (16-bit values, left then right).
  capture_next(seconds) {
    return new Promise((resolve) => { state.capture = { resolve, frames: Math.round(seconds * SV_RATE) }; });
  },
  position() { return state.position; },
  // The last WAV saved: its rules, its blocks of 2048 frames and the time its render took.
  last_save: null,
  context_rate() { return state.context ? state.context.sampleRate : 0; },
};
page.ready = new Promise((resolve) => { page.ready_resolve = resolve; });
window.sonovar_page = page;

start().catch((error) => show_error(error.message || String(error)));
