// The engine in WebAssembly against chiptune3 (libopenmpt built to WebAssembly for an audio
// worklet) under node, on the same modules with the same settings: 44100 Hz, float stereo
// frames rendered 128 at a time as a worklet quantum asks for them, stereo separation 100 %,
// gain 0 dB, linear interpolation (libopenmpt's filter length 2) and our 16-tap sinc beside
// libopenmpt's 8-tap filter, each module to its end.  Ours through the page's own wrapper
// (web/engine.js) on the SIMD build and on the plain one; libopenmpt through its public C
// interface as chiptune3's build exports it.  Prints x realtime (audio seconds / seconds of
// render time, the process's own CPU time) per player and module, the median of ROUNDS runs
// interleaved, and the ratios.  Single-threaded.
//
//   node bench/wasm_compare.mjs PAGE_DIR CHIPTUNE3_DIR ROUNDS MODULE...
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const RATE = 44100;
const QUANTUM = 128;  // frames per render call, as an AudioWorkletProcessor is asked
const FRAMES_MAX = RATE * 3600;  // an hour: a module that never ends stops there
// libopenmpt's render parameters (libopenmpt.h) and their values for these runs.
const RENDER_MASTERGAIN_MILLIBEL = 1;
const RENDER_STEREOSEPARATION_PERCENT = 2;
const RENDER_INTERPOLATIONFILTER_LENGTH = 3;
const FILTER_LINEAR = 2;
const FILTER_DEFAULT = 8;  // openmpt123's and libopenmpt's default

const [page_dir, chiptune_dir, rounds_text, ...modules] = process.argv.slice(2);
const rounds = Number(rounds_text);
if (!page_dir || !chiptune_dir || !(rounds >= 1) || modules.length === 0) {
  console.error('usage: node bench/wasm_compare.mjs PAGE_DIR CHIPTUNE3_DIR ROUNDS MODULE...');
  process.exit(2);
}

const engine_js = await import(pathToFileURL(path.resolve(page_dir, 'engine.js')).href);
const libopenmpt = (await import(pathToFileURL(path.resolve(chiptune_dir, 'libopenmpt.worklet.js')).href)).default;

function cpu_seconds() {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) / 1e6;
}

// Ours: the module loaded into an engine of the page's wrapper, rendered to its end by the
// ft2 rules (the rules peers are compared with) with `interpolation`, float samples.
async function ours_factory(wasm_file) {
  const bytes = readFileSync(path.join(page_dir, wasm_file));
  const compiled = await WebAssembly.compile(bytes);
  return async (image, interpolation) => {
    const engine = await engine_js.engine_create(compiled);
    const refused = engine.load(image);
    if (refused !== null) throw new Error(refused);
    const sound = { ...engine_js.SOUND_DEFAULT, interpolation, format: engine_js.FORMAT_FLOAT };
    const not_started = engine.start('ft2', sound, false);  // no level meter, as chiptune3 has none
    if (not_started !== null) throw new Error(not_started);
    const began = cpu_seconds();
    let frames = 0;
    let sum = 0;  // read, so that no render is left out
    while (frames < FRAMES_MAX) {
      const values = engine.render(QUANTUM);
      sum += values[0];
      frames += values.length / 2;
      if (engine.ended(0)) break;
    }
    const seconds = cpu_seconds() - began;
    engine.unload();
    return { frames, seconds, sum };
  };
}

// libopenmpt: its own instance per run, its module rendered to its end.
async function peer_render(image, filter) {
  const lib = await libopenmpt();
  const data = lib._malloc(image.length);
  lib.HEAPU8.set(image, data);
  const mod = lib._openmpt_module_create_from_memory2(data, image.length, 0, 0, 0, 0, 0, 0, 0);
  lib._free(data);
  if (mod === 0) throw new Error('libopenmpt refuses the module');
  lib._openmpt_module_set_render_param(mod, RENDER_INTERPOLATIONFILTER_LENGTH, filter);
  lib._openmpt_module_set_render_param(mod, RENDER_STEREOSEPARATION_PERCENT, 100);
  lib._openmpt_module_set_render_param(mod, RENDER_MASTERGAIN_MILLIBEL, 0);
  const left = lib._malloc(QUANTUM * 4);
  const right = lib._malloc(QUANTUM * 4);
  const began = cpu_seconds();
  let frames = 0;
  let sum = 0;
  while (frames < FRAMES_MAX) {
    const got = lib._openmpt_module_read_float_stereo(mod, RATE, QUANTUM, left, right);
    if (got === 0) break;
    sum += lib.HEAPF32[left >> 2];
    frames += got;
  }
  const seconds = cpu_seconds() - began;
  lib._openmpt_module_destroy(mod);
  return { frames, seconds, sum };
}

const simd = await ours_factory('sonovar-simd.wasm');
const plain = await ours_factory('sonovar.wasm');
const players = {
  'sonovar SIMD linear': (image) => simd(image, 'linear'),
  'sonovar plain linear': (image) => plain(image, 'linear'),
  'chiptune3 linear': (image) => peer_render(image, FILTER_LINEAR),
  'sonovar SIMD sinc': (image) => simd(image, 'sinc'),
  'chiptune3 8-tap': (image) => peer_render(image, FILTER_DEFAULT),
};

const runs = {};  // module -> player -> [x realtime]
for (let round = 0; round < rounds; ++round) {
  for (const module of modules) {
    const image = new Uint8Array(readFileSync(module));
    for (const [player, render] of Object.entries(players)) {
      const { frames, seconds } = await render(image);
      ((runs[module] ??= {})[player] ??= []).push({ speed: frames / RATE / seconds, audio: frames / RATE });
    }
  }
  console.error(`round ${round + 1}/${rounds} done`);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
console.log(`node ${process.version}, ${rounds} rounds interleaved, ${QUANTUM} frames a call, ` +
  'float stereo at 44100 Hz, separation 100 %, 0 dB; x realtime = audio s / CPU s, median');
console.log();
console.log('| module | player | audio s | x realtime |');
console.log('|---|---|---|---|');
const speed = {};
for (const module of modules) {
  const name = path.basename(module, path.extname(module));
  for (const player of Object.keys(players)) {
    const list = runs[module][player];
    speed[`${name}/${player}`] = median(list.map((r) => r.speed));
    console.log(`| ${name} | ${player} | ${list[0].audio.toFixed(2)} | ${speed[`${name}/${player}`].toFixed(0)}x |`);
  }
}
console.log();
console.log('| module | SIMD linear vs chiptune3 linear | SIMD vs plain, linear | SIMD sinc vs chiptune3 8-tap |');
console.log('|---|---|---|---|');
for (const module of modules) {
  const name = path.basename(module, path.extname(module));
  const s = (player) => speed[`${name}/${player}`];
  console.log(`| ${name} | ${(s('sonovar SIMD linear') / s('chiptune3 linear')).toFixed(2)}x | ` +
    `${(s('sonovar SIMD linear') / s('sonovar plain linear')).toFixed(2)}x | ` +
    `${(s('sonovar SIMD sinc') / s('chiptune3 8-tap')).toFixed(2)}x |`);
}
