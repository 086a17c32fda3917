// A WAV file of a song rendered in the page, byte for byte what `sonovar-render --rules R
// [the sound options] MODULE OUTPUT.wav` writes: whole blocks of 2048 frames until the
// renderer's own end (the first block that reaches the rules' stop order, 24 under compact;
// or the first after the song has ended by its rules; or an hour, for a song that never
// ends), behind the canonical 44-byte PCM header (float samples: the 58-byte format 3
// header with its fact chunk) with the sizes filled in.  Main thread; it uses an engine
// instance of its own, so the song playing in the worklet goes on.
import { ENGINE_BLOCK_FRAMES, FORMAT_FLOAT, SOUND_DEFAULT, SV_FRAME_VALUES, SV_RATE } from './engine.js';

const WAV_HEADER_BYTES = 44;
const WAV_FLOAT_HEADER_BYTES = 58;
const WAV_FMT_BYTES = 16;
const WAV_FLOAT_FMT_BYTES = 18;          // with the extension size, 0
const WAV_FACT_BYTES = 4;
const WAV_FORMAT_PCM = 1;
const WAV_FORMAT_FLOAT = 3;
const WAV_CHANNELS = 2;
// The renderer stops a song that never ends after an hour, in whole blocks; so does the
// page, which keeps the file in memory meanwhile (635 MB at most).
export const WAV_SECONDS_MAX = 3600;
const WAV_BLOCKS_MAX = Math.ceil((WAV_SECONDS_MAX * SV_RATE) / ENGINE_BLOCK_FRAMES);
const BLOCKS_PER_SLICE = 64;             // rendered between two looks at the page's events

// The header for `data_bytes` of frames: 16-bit PCM, or float (format 3, fmt extension size
// 0, fact chunk with the frame count), as tools/wav.cpp writes them.
function wav_header(data_bytes, floats) {
  const bytes = floats ? WAV_FLOAT_HEADER_BYTES : WAV_HEADER_BYTES;
  const header = new DataView(new ArrayBuffer(bytes));
  const put_text = (at, text) => { for (let i = 0; i < 4; ++i) header.setUint8(at + i, text.charCodeAt(i)); };
  const bits = floats ? 32 : 16;
  const frame_bytes = (WAV_CHANNELS * bits) / 8;
  put_text(0, 'RIFF');
  header.setUint32(4, data_bytes + bytes - 8, true);
  put_text(8, 'WAVE');
  put_text(12, 'fmt ');
  header.setUint32(16, floats ? WAV_FLOAT_FMT_BYTES : WAV_FMT_BYTES, true);
  header.setUint16(20, floats ? WAV_FORMAT_FLOAT : WAV_FORMAT_PCM, true);
  header.setUint16(22, WAV_CHANNELS, true);
  header.setUint32(24, SV_RATE, true);
  header.setUint32(28, SV_RATE * frame_bytes, true);
  header.setUint16(32, frame_bytes, true);
  header.setUint16(34, bits, true);
  let at = 36;
  if (floats) {
    header.setUint16(36, 0, true);
    put_text(38, 'fact');
    header.setUint32(42, WAV_FACT_BYTES, true);
    header.setUint32(46, data_bytes / frame_bytes, true);
    at = 50;
  }
  put_text(at, 'data');
  header.setUint32(at + 4, data_bytes, true);
  return new Uint8Array(header.buffer);
}

// Renders `module_bytes` under `rules` with `sound` on `engine` (which it loads the module
// into) and resolves with { blob, blocks, cut, rules } (cut: stopped at the hour; rules: those
// it played by), or rejects with a one-line reason.  `on_progress(seconds)` hears how far it
// has come.
export async function wav_render(engine, module_bytes, rules, sound = SOUND_DEFAULT, on_progress = null) {
  const refused = engine.load(module_bytes);
  if (refused !== null) throw new Error(refused);
  const not_started = engine.start(rules, sound, false);  // no levels: nobody watches them
  if (not_started !== null) throw new Error(not_started);
  const chunks = [];
  let blocks = 0;
  let ended = false;
  while (!ended && blocks < WAV_BLOCKS_MAX) {
    for (let i = 0; i < BLOCKS_PER_SLICE && !ended && blocks < WAV_BLOCKS_MAX; ++i) {
      const frames = engine.render(ENGINE_BLOCK_FRAMES);
      chunks.push(new Uint8Array(frames.buffer, frames.byteOffset, frames.byteLength).slice());
      ++blocks;
      // The renderer's end, read after the same block.
      ended = engine.ended(0);
    }
    if (on_progress) on_progress((blocks * ENGINE_BLOCK_FRAMES) / SV_RATE);
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const played = engine.rules_playing();
  engine.unload();
  const floats = sound.format === FORMAT_FLOAT;
  const block_bytes = ENGINE_BLOCK_FRAMES * SV_FRAME_VALUES * (floats ? 4 : 2);
  const blob = new Blob([wav_header(blocks * block_bytes, floats), ...chunks], { type: 'audio/wav' });
  return { blob, blocks, cut: !ended, rules: played };
}
