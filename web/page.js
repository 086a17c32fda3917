// The page's main thread: the AudioContext at the device's own rate and its worklet
// (worklet.js), which plays at that rate; the playlist (the demo song, local files by
// picker or drop, several at once; each song once and then the next, or the song or the
// list looped), the controls (rule set; the sound: interpolation, stereo separation, gain
// and 16-bit or float samples; play and pause, previous and next order and file, their
// keys, saving a WAV rendered here by an engine of its own); the song's facts, its
// instruments and samples (read by an engine instance of the page's own, never the
// worklet's), its position and time, and the channels' levels drawn live.  Errors show in
// one line, wrapped.  Everything here runs on the page's main thread.
import { Engine, engine_create, GAIN_DB_MAX, GAIN_DB_MIN, INTERPOLATIONS, RULES_DEFAULT,
  SEPARATION_MAX, SOUND_DEFAULT, SV_RATE } from './engine.js';
import { wav_render, WAV_SECONDS_MAX } from './wav.js';

// The engine on WebAssembly's SIMD where the browser has it, the plain build elsewhere: both
// render the same bytes.  The probe is a module of one function returning a 128-bit value,
// valid only where the browser knows the SIMD instructions.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);
// (?engine=plain takes the plain build anyway, as a browser without SIMD would.)
const WASM_URL = WebAssembly.validate(SIMD_PROBE) &&
  new URLSearchParams(location.search).get('engine') !== 'plain' ? 'sonovar-simd.wasm' : 'sonovar.wasm';
const DEMO_URL = 'velmarch.xm';
const DEMO_NAME = 'velmarch.xm';
const HISTORY_COLUMNS = 208;   // level history kept for the picture, one column per report
const PEAK_FALL_PER_FRAME = 0.012;
const PATTERN_ROWS_SHOWN = 11;  // the pattern view: the playing row and five on each side
const SLIDER_STEPS = 1000;      // the position slider's range
// The pattern view's cells as the file holds them: notes 1 .. 96 are C-0 .. B-7, 97 lets
// the note go; effects 0-9 then A-Z.
const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const NOTE_LAST = 96;
const NOTE_OFF = 97;
const EFFECT_DIGITS = 10;

const $ = (id) => document.getElementById(id);
const ui = {
  demo: $('demo'), file: $('file'), rules: $('rules'), loop: $('loop'), previous: $('previous'),
  play: $('play'), next: $('next'), file_previous: $('file-previous'), file_next: $('file-next'),
  save: $('save'), position: $('position'), title: $('title'), name: $('name'),
  format: $('format'), tracker: $('tracker'), playing_rules: $('playing-rules'), order: $('order'),
  row: $('row'), tempo: $('tempo'), time: $('time'), canvas: $('levels'), error: $('error'),
  playlist: $('playlist'), instruments: $('instruments'), pattern: $('pattern'), message: $('message'), interpolation: $('interpolation'),
  separation: $('separation'), separation_shown: $('separation-shown'), gain: $('gain'),
  samples: $('samples'),
};
// What each loop choice asks of the song: its further passes before it ends (-1: none
// ends it), and what follows its end.
const LOOP_CHOICES = {
  once: { loops: 0, wrap: false },
  song: { loops: -1, wrap: false },
  list: { loops: 0, wrap: true },
};

const state = {
  context: null, node: null, wasm_bytes: null, saver: null,
  reader: null,          // the page's own engine instance (a promise of it), which reads the songs
  reader_instance: null, // that instance, once made
  rate: SV_RATE,       // the engine's rate: the AudioContext's, within the engine's range
  list: [],            // the playlist: { name, bytes, refused } in the order added; `refused`,
                       // why the engine would not play it under the rules chosen
  index: -1,           // the entry playing (or paused, or ended)
  song: null,          // { name, bytes, index } of the song playing (or paused)
  pending: null,       // { name, bytes, index, step } handed to the worklet, not yet answered
  loaded: null,        // what the worklet said of it (title, channels, orders, rate) and, once
                       // the main thread measured it, length_frames
  playing: false,
  ended: false,        // the song played to its end; Play starts it again
  was_playing: false,  // whether a song played when the pending one was handed over
  position: null,
  dragging: false,     // the slider is held: the position does not move it
  shown_row: null,     // the pattern and row the pattern view shows, as 'pattern:row'
  reader_holds: null,  // the loaded song the page's own engine instance holds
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
  if (!enabled) ui.position.disabled = true;
  show_list();
}

// The playlist, the entry playing marked, those refused struck through (their reason as the
// tooltip); a click plays an entry.
function show_list() {
  ui.playlist.replaceChildren(...state.list.map((entry, i) => {
    const item = document.createElement('li');
    item.textContent = entry.name;
    if (i === state.index) item.classList.add('current');
    if (entry.refused) {
      item.classList.add('refused');
      item.title = entry.refused;
    }
    item.addEventListener('click', () => play_entry(i));
    return item;
  }));
  ui.file_previous.disabled = state.list.length === 0;
  ui.file_next.disabled = state.list.length === 0;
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
    for (const control of [ui.interpolation, ui.separation, ui.gain, ui.samples]) control.disabled = false;
    page.ready_resolve();
  } else if (message.type === 'loaded') {
    clear_error();
    state.song = state.pending;
    state.index = state.song.index;
    if (state.list[state.index]) delete state.list[state.index].refused;
    state.loaded = message;
    state.levels = new Float32Array(message.channels);
    state.peaks = new Float32Array(message.channels);
    state.history = [];
    ui.title.textContent = message.title || '(untitled)';
    ui.name.textContent = message.name;
    ui.playing_rules.textContent = message.rules;
    enable_song_controls(true);
    read_song(state.song, message);
  } else if (message.type === 'refused') {
    show_error(`${message.name}: ${message.text}`);
    // A file reached by a step through the list (its end, n or p) is passed over, to the
    // next in the same direction; each is marked, so the walk ends.
    const pending = state.pending;
    if (pending && state.list[pending.index]) {
      state.list[pending.index].refused = message.text;
      show_list();
      if (pending.step) {
        const next = entry_from(pending.index, pending.step.delta, pending.step.wrap);
        if (next >= 0 && !(next === state.index && !message.stopped && state.song)) {
          play_entry(next, pending.step);
          return;
        }
      }
    }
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
    show_position();
    follow_on(state.index);
  } else if (message.type === 'captured') {
    if (state.capture) state.capture.resolve(message.values);
    state.capture = null;
  } else if (message.type === 'error') {
    show_error(message.text);
  }
}

// What the module says of itself and its length by the rules it plays by, at the engine's
// rate, read here on the main thread by an engine instance of the page's own (not the one
// saving a WAV, which may be at work), never by the worklet's: the walk of an endless song
// takes a second, which on the audio thread would stall the sound.
async function read_song(song, loaded) {
  try {
    if (!state.reader) state.reader = engine_create(state.wasm_bytes);
    const reader = await state.reader;
    state.reader_instance = reader;
    if (state.loaded !== loaded || reader.load(song.bytes) !== null) return;
    ui.format.textContent = reader.format();
    ui.tracker.textContent = reader.tracker() || '(not named)';
    ui.instruments.replaceChildren(...reader.instruments().map((instrument) => {
      const item = document.createElement('li');
      item.append(instrument.name || '(no name)');
      const named = instrument.samples.filter((name) => name !== '' && name !== instrument.name);
      if (named.length > 0) {
        const samples = document.createElement('span');
        samples.textContent = ` (${named.join(', ')})`;
        item.append(samples);
      }
      return item;
    }));
    const message = reader.message();
    ui.message.textContent = message;
    ui.message.hidden = message === '';
    loaded.length_frames = reader.length_of(loaded.rules, loaded.rate);
    state.reader_holds = loaded;
    state.shown_row = null;
    ui.position.disabled = !(loaded.length_frames > 0);
    show_position();
  } catch (error) {
    show_error(`${song.name}: cannot read what it holds (${error.message})`);
  }
}

function show_position() {
  const p = state.position;
  const song = state.loaded;
  if (!p || !song) return;
  ui.order.textContent = `${p.order} / ${song.orders} (pattern ${p.pattern})`;
  ui.row.textContent = String(p.row).padStart(2, '0');
  ui.tempo.textContent = `${p.speed} / ${p.tempo}`;
  const rate = song.rate || SV_RATE;
  const measured = song.length_frames !== undefined;
  const length = song.length_frames > 0 ? song.length_frames / rate : -1;
  const looping = LOOP_CHOICES[ui.loop.value].loops < 0;
  // The clock stops at the song's length (the end of its last block), unless it loops.
  const seconds = length >= 0 && !looping ? Math.min(p.seconds, length) : p.seconds;
  const total = looping ? 'loops' : !measured ? '--:--' : length >= 0 ? format_time(length) : 'no end';
  ui.time.textContent = `${format_time(seconds)} / ${total}`;
  if (!state.dragging) {
    ui.position.value = length > 0 ? Math.round((Math.min(p.seconds, length) / length) * SLIDER_STEPS) : 0;
  }
  show_pattern(p);
}

// One cell as 13 characters, "C-4 01 40 A0F": note, instrument, volume column byte and
// effect with its parameter in hex, dots where the cell holds nothing.
function cell_text(cell) {
  const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');
  const note = cell.note === 0 ? '...'
    : cell.note <= NOTE_LAST ? `${NOTE_NAMES[(cell.note - 1) % 12]}${Math.floor((cell.note - 1) / 12)}`
    : cell.note === NOTE_OFF ? '===' : `?${hex(cell.note)}`;
  const instrument = cell.instrument === 0 ? '..' : hex(cell.instrument);
  const volume = cell.volume === 0 ? '..' : hex(cell.volume);
  const name = cell.effect < EFFECT_DIGITS ? String(cell.effect)
    : String.fromCharCode(65 + cell.effect - EFFECT_DIGITS);
  const effect = cell.effect === 0 && cell.param === 0 ? '...' : `${name}${hex(cell.param)}`;
  return `${note} ${instrument} ${volume} ${effect}`;
}

// The rows around the play position, every channel's cells, the playing row marked;
// redrawn when the row changes.  Read from the page's own engine instance.
function show_pattern(p) {
  const reader = state.reader_holds === state.loaded ? state.reader_instance : null;
  if (!reader) return;
  const key = `${p.pattern}:${p.row}`;
  if (key === state.shown_row) return;
  state.shown_row = key;
  const rows = reader.pattern_rows(p.pattern);
  const lines = [];
  for (let r = p.row - (PATTERN_ROWS_SHOWN >> 1); r <= p.row + (PATTERN_ROWS_SHOWN >> 1); ++r) {
    if (r < 0 || r >= rows) {
      lines.push('');
      continue;
    }
    const cells = reader.pattern_row(p.pattern, r, state.loaded.channels).map(cell_text);
    lines.push(`${r === p.row ? '>' : ' '}${String(r).padStart(3, ' ')} |${cells.join('|')}`);
  }
  ui.pattern.textContent = lines.join('\n');
}

// The entry `delta` (1 or -1) places from `index` that is not known to be refused, around
// the list's ends when `wrap` (`index` itself, last, when it alone plays); -1 when none.
function entry_from(index, delta, wrap) {
  const count = state.list.length;
  for (let steps = 1; steps <= count; ++steps) {
    let i = index + delta * steps;
    if (wrap) {
      i = ((i % count) + count) % count;
    } else if (i < 0 || i >= count) {
      return -1;
    }
    if (!state.list[i].refused) return i;
  }
  return -1;
}

// After the song at `index` ends: the next file, or the first again when the list loops;
// nothing after the last otherwise.
function follow_on(index) {
  const wrap = LOOP_CHOICES[ui.loop.value].wrap;
  const next = entry_from(index, 1, wrap);
  if (next >= 0) play_entry(next, { delta: 1, wrap });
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

// The sound chosen: the interpolation, the separation, the gain (kept inside its range; a
// field left empty or unreadable counts as 0 dB) and the samples.
function chosen_sound() {
  const gain = Number(ui.gain.value);
  return {
    interpolation: ui.interpolation.value,
    stereo_separation: Math.min(SEPARATION_MAX, Math.max(0, Math.round(Number(ui.separation.value)))),
    gain_db: Number.isFinite(gain) ? Math.min(GAIN_DB_MAX, Math.max(GAIN_DB_MIN, gain)) : 0,
    format: ui.samples.value,
  };
}

// Hands a song's bytes to the worklet, which loads and starts it under the chosen rules at
// the engine's rate.  `index` is its place in the list; `step`, the step through the list
// that reached it ({ delta, wrap }), to be taken again past a file the engine refuses.
function play_song(name, bytes, index, step = null) {
  if (!state.node || ui.rules.disabled) {
    show_error(`${name}: the engine is not ready yet`);
    return;
  }
  state.pending = { name, bytes, index, step };
  state.was_playing = state.playing;
  state.ended = false;
  const capture_frames = state.capture ? state.capture.frames : 0;
  state.node.port.postMessage({
    type: 'load', name, bytes: bytes.slice().buffer, rules: ui.rules.value, sound: chosen_sound(),
    play: true, capture_frames, rate: state.rate, loops: LOOP_CHOICES[ui.loop.value].loops,
  });
  set_playing(true);
  state.context.resume().catch(() => show_error('no audio: the browser keeps the sound off'));
}

function play_entry(index, step = null) {
  const entry = state.list[index];
  if (entry) play_song(entry.name, entry.bytes, index, step);
}

// Adds entries to the list and plays the first of them.
function add_and_play(entries) {
  if (entries.length === 0) return;
  const first = state.list.length;
  state.list.push(...entries);
  show_list();
  play_entry(first, { delta: 1, wrap: false });  // a refused one passes to the next added
}

async function play_demo() {
  try {
    const known = state.list.findIndex((entry) => entry.name === DEMO_NAME && entry.demo);
    if (known >= 0) {
      play_entry(known);
      return;
    }
    const response = await fetch(DEMO_URL);
    if (!response.ok) throw new Error(`cannot fetch the demo song (${response.status})`);
    add_and_play([{ name: DEMO_NAME, bytes: new Uint8Array(await response.arrayBuffer()), demo: true }]);
  } catch (error) {
    show_error(error.message);
  }
}

// Files from the picker or a drop, read in their order; one that cannot be read is one
// error line, and the rest still come.
async function play_files(files) {
  const entries = [];
  for (const file of files) {
    try {
      entries.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
    } catch (error) {
      show_error(`${file.name}: cannot read it (${error.message})`);
    }
  }
  add_and_play(entries);
}

// The file before or after the one playing, around the list's ends, passing over those
// the engine refused.
function step_file(delta) {
  if (state.list.length === 0) return;
  const step = { delta, wrap: true };
  const next = entry_from(state.index >= 0 ? state.index : 0, delta, true);
  if (next >= 0) play_entry(next, step);
}

function toggle_play() {
  if (ui.play.disabled) return;
  if (state.ended && state.song) {
    play_song(state.song.name, state.song.bytes, state.song.index);  // from its beginning again
    return;
  }
  set_playing(!state.playing);
  state.node.port.postMessage({ type: state.playing ? 'play' : 'pause' });
  if (state.playing) state.context.resume();
}

function step_order(delta) {
  if (!ui.next.disabled) state.node.port.postMessage({ type: 'step', delta });
}

// The page's keys, unless a control that takes keys itself has them.
function on_key(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  const target = event.target;
  if (target instanceof HTMLSelectElement || (target instanceof HTMLInputElement && target.type !== 'range')) return;
  const actions = {
    ' ': toggle_play,
    ArrowLeft: () => step_order(-1),
    ArrowRight: () => step_order(1),
    n: () => step_file(1),
    p: () => step_file(-1),
  };
  const action = actions[event.key];
  if (!action) return;
  event.preventDefault();
  action();
}

async function save_wav() {
  if (!state.song) return;
  const { name, bytes } = state.song;
  const rules = ui.rules.value;
  const sound = chosen_sound();
  ui.save.disabled = true;
  try {
    if (!state.saver) state.saver = await engine_create(state.wasm_bytes);
    const began = performance.now();
    const result = await wav_render(state.saver, bytes, rules, sound, (seconds) => {
      ui.save.textContent = `Saving ${format_time(seconds)}`;
    });
    page.last_save = { rules, sound, blocks: result.blocks, milliseconds: performance.now() - began };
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
    if (ui.file.files.length > 0) play_files([...ui.file.files]);
    ui.file.value = '';
  });
  // Another rule set or sound starts the song again from its beginning with it, as a start
  // chooses both.
  // A song the chosen rules refused (a MOD rule set for an XM song, say) is started again
  // by the next choice.
  const restart = () => {
    const song = state.song || state.pending;
    if (song) play_song(song.name, song.bytes, song.index);
  };
  ui.rules.addEventListener('change', () => {
    // Another rule set may play what this one refused.
    for (const entry of state.list) delete entry.refused;
    show_list();
    restart();
  });
  for (const name of INTERPOLATIONS) {
    ui.interpolation.add(new Option(name, name, false, name === SOUND_DEFAULT.interpolation));
  }
  ui.interpolation.addEventListener('change', restart);
  ui.separation.addEventListener('input', () => { ui.separation_shown.textContent = `${ui.separation.value} %`; });
  ui.separation.addEventListener('change', restart);
  ui.gain.addEventListener('change', restart);
  ui.samples.addEventListener('change', restart);
  ui.loop.addEventListener('change', () => {
    if (state.node) state.node.port.postMessage({ type: 'loops', loops: LOOP_CHOICES[ui.loop.value].loops });
    show_position();
  });
  ui.play.addEventListener('click', toggle_play);
  // The slider seeks when let go; while it is held the position leaves it alone.
  ui.position.addEventListener('input', () => { state.dragging = true; });
  ui.position.addEventListener('change', () => {
    state.dragging = false;
    const song = state.loaded;
    if (!state.node || !song || !(song.length_frames > 0)) return;
    const seconds = (Number(ui.position.value) / SLIDER_STEPS) * (song.length_frames / song.rate);
    state.ended = false;
    state.node.port.postMessage({ type: 'seek', seconds });
  });
  ui.previous.addEventListener('click', () => step_order(-1));
  ui.next.addEventListener('click', () => step_order(1));
  ui.file_previous.addEventListener('click', () => step_file(-1));
  ui.file_next.addEventListener('click', () => step_file(1));
  ui.save.addEventListener('click', save_wav);
  document.addEventListener('keydown', on_key);
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer.files.length > 0) play_files([...event.dataTransfer.files]);
  });
}

async function start() {
  wire_controls();
  requestAnimationFrame(draw);
  if (typeof AudioContext !== 'function') throw new Error('no audio: this browser has no Web Audio');
  try {
    // The device's own rate, so that nothing resamples the engine's sound on its way; a
    // rate outside the engine's range gets a context at the nearest one it has.
    state.context = new AudioContext();
    state.rate = Engine.rate_for(state.context.sampleRate);
    if (state.rate !== state.context.sampleRate) {
      await state.context.close();
      state.context = new AudioContext({ sampleRate: state.rate });
    }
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
    return new Promise((resolve) => { state.capture = { resolve, frames: Math.round(seconds * state.rate) }; });
  },
  // The playlist's names and the entry playing.
  playlist() { return { names: state.list.map((entry) => entry.name), index: state.index }; },
  engine_rate() { return state.rate; },
  position() { return state.position; },
  // The last WAV saved: its rules, its blocks of 2048 frames and the time its render took.
  last_save: null,
  context_rate() { return state.context ? state.context.sampleRate : 0; },
  // The engine's file: sonovar-simd.wasm where the browser has WebAssembly SIMD.
  engine_file: WASM_URL,
};
page.ready = new Promise((resolve) => { page.ready_resolve = resolve; });
window.sonovar_page = page;

start().catch((error) => show_error(error.message || String(error)));
