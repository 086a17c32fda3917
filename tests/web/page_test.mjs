// The page in a real browser: Debian's chromium, headless, driven over the DevTools
// protocol.  It serves the built page on 127.0.0.1, loads it, plays the demo song and takes
// the first 5 seconds the audio worklet played (posted back as 16-bit values), which must
// equal the renderer's bytes; the position must advance, go to the next and the previous
// order and stop while paused; the WAV the page saves under each rule set must equal
// `sonovar-render --rules R`'s file; with another interpolation, separation and gain the
// worklet plays, and the page saves in float, the renderer's bytes with those options; a
// damaged module must bring the error line while the song plays on; the song's length shown
// and its end are the renderer's (order 24 under the compact rules); a screenshot goes to the
// output folder.  All this on the engine built for WebAssembly's SIMD, which chromium has;
// last, the page on the plain build (?engine=plain) plays the renderer's bytes as well.  A
// step without an answer for 30 seconds fails the test with chromium's log.
//
//   node page_test.mjs PAGE_DIR RENDERER OUT_DIR [CHROMIUM]
//
// Exit status 0 passed, 1 failed, 77 skipped (no chromium here).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { cdp_launch } from './cdp.mjs';

const STEP_TIMEOUT_MS = 30000;
const CAPTURE_SECONDS = 5;
const RATE = 44100;
const FRAME_BYTES = 4;
const POSITION_WAIT_MS = 600;
const JUMP_WAIT_MS = 1000;
const DAMAGED_BYTES = 70;   // the demo song cut inside its module header
const LAST_ORDER_PLAYED = 23;  // the demo song by its own rules stops at order 24
// The dropped files: the demo song with its order list cut to its first orders (its
// first order 4.0 s, its first two 7.8 s), named apart.
const XM_TITLE = 17;
const XM_TITLE_BYTES = 20;
const XM_SONG_LENGTH = 64;
const XM_RESTART = 66;
const SHORT_SONGS = [{ file: 'march-one.xm', title: 'March One', orders: 1 },
                     { file: 'march-two.xm', title: 'March Two', orders: 2 }];
const NEXT_CAPTURE_SECONDS = 2;
const EXIT_FAILED = 1;
const EXIT_SKIPPED = 77;

const [page_dir, renderer, out_dir, chromium = 'chromium'] = process.argv.slice(2);
if (!page_dir || !renderer || !out_dir) {
  console.error('usage: node page_test.mjs PAGE_DIR RENDERER OUT_DIR [CHROMIUM]');
  process.exit(2);
}
if (spawnSync('sh', ['-c', `command -v ${chromium}`]).status !== 0) {
  console.log(`page_test: no ${chromium} here; skipped`);
  process.exit(EXIT_SKIPPED);
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
               '.xm': 'application/octet-stream', '.png': 'image/png' };

// The page's folder as a static file server would serve it.
function serve(folder) {
  const dir = path.resolve(folder);
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir + path.sep) || !existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The renderer's options for the page's choice of rules: 'default' is the module's own, which
// the renderer takes when it is given no --rules.
function rules_arguments(choice) {
  return choice === 'default' ? [] : ['--rules', choice];
}

function render_reference(args, output) {
  const result = spawnSync(renderer, [...args, output], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`the renderer failed: ${result.stderr}`);
  return readFileSync(output);
}

// The index of the first differing byte, or -1.
function first_difference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

// The demo song with only its first `orders` orders, restarting at the first, under
// another title: a short song that ends by itself.
function short_song(demo, orders, title) {
  const image = Buffer.from(demo);
  image.fill(0x20, XM_TITLE, XM_TITLE + XM_TITLE_BYTES);
  image.write(title, XM_TITLE, 'latin1');
  image.writeUInt16LE(orders, XM_SONG_LENGTH);
  image.writeUInt16LE(0, XM_RESTART);
  return image;
}

// The patterns of an XM file as it holds them, read here apart from the engine: each a list
// of rows of { note, instrument, volume, effect, param } per channel.
function xm_patterns(image) {
  const header_bytes = image.readUInt32LE(60);
  const channels = image.readUInt16LE(68);
  const count = image.readUInt16LE(70);
  const patterns = [];
  let at = 60 + header_bytes;
  for (let p = 0; p < count; ++p) {
    const rows = image.readUInt16LE(at + 5);
    const packed = image.readUInt16LE(at + 7);
    let data = at + image.readUInt32LE(at);
    const end = data + packed;
    const cells = [];
    for (let r = 0; r < rows; ++r) {
      const row = [];
      for (let c = 0; c < channels; ++c) {
        const cell = { note: 0, instrument: 0, volume: 0, effect: 0, param: 0 };
        if (data < end) {
          const first = image[data];
          // A packed cell: a flag byte, then the fields it names; else all five bytes.
          const flags = first & 0x80 ? first : 0x1f;
          if (first & 0x80) ++data;
          for (const [bit, field] of [[1, 'note'], [2, 'instrument'], [4, 'volume'], [8, 'effect'], [16, 'param']]) {
            if (flags & bit) cell[field] = image[data++];
          }
        }
        row.push(cell);
      }
      cells.push(row);
    }
    patterns.push(cells);
    at = end;
  }
  return patterns;
}

// A cell as the pattern view shows it, written apart from the page.
function cell_shown(cell) {
  const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');
  const names = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
  const note = cell.note === 0 ? '...' : cell.note <= 96 ? names[(cell.note - 1) % 12] + Math.floor((cell.note - 1) / 12)
    : cell.note === 97 ? '===' : `?${hex(cell.note)}`;
  const effect = cell.effect === 0 && cell.param === 0 ? '...'
    : (cell.effect < 10 ? String(cell.effect) : String.fromCharCode(55 + cell.effect)) + hex(cell.param);
  return `${note} ${cell.instrument ? hex(cell.instrument) : '..'} ${cell.volume ? hex(cell.volume) : '..'} ${effect}`;
}

const console_lines = [];
let browser_log = '';
let chrome = null;
let server = null;

async function step(name, body) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer within ${STEP_TIMEOUT_MS / 1000} s`)), STEP_TIMEOUT_MS);
  });
  try {
    const value = await Promise.race([body(), timeout]);
    console.log(`page_test: ${name}: ok`);
    return value;
  } catch (error) {
    throw new Error(`${name}: ${error.message}`);
  } finally {
    clearTimeout(timer);
  }
}

async function main() {
  rmSync(path.join(out_dir, 'profile'), { recursive: true, force: true });
  rmSync(path.join(out_dir, 'downloads'), { recursive: true, force: true });
  mkdirSync(path.join(out_dir, 'downloads'), { recursive: true });
  browser_log = path.join(out_dir, 'chromium.log');
  server = await serve(page_dir);
  const url = `http://127.0.0.1:${server.address().port}/`;
  chrome = await step('start chromium', () =>
    cdp_launch(chromium, path.join(out_dir, 'profile'), browser_log, STEP_TIMEOUT_MS));
  const browser = chrome.browser;
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => browser.send(method, params, sessionId);
  const evaluate = async (expression) => {
    const answer = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (answer.exceptionDetails) {
      throw new Error(answer.exceptionDetails.exception?.description || answer.exceptionDetails.text);
    }
    return answer.result.value;
  };
  browser.on_event((message) => {
    if (message.method === 'Runtime.consoleAPICalled') {
      console_lines.push(message.params.args.map((a) => a.value ?? a.description).join(' '));
    } else if (message.method === 'Runtime.exceptionThrown') {
      console_lines.push(message.params.exceptionDetails.exception?.description || 'exception');
    }
  });
  await page('Runtime.enable');
  await page('Page.enable');
  const downloads = path.join(out_dir, 'downloads');
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });

  await step('load the page', async () => {
    const loaded = browser.wait_event('Page.loadEventFired');
    await page('Page.navigate', { url });
    await loaded;
    await evaluate(`new Promise((resolve, reject) => { const poll = setInterval(() => {
      const e = document.getElementById('error')?.textContent;
      if (e) { clearInterval(poll); reject(new Error(e)); }
      if (window.sonovar_page) { clearInterval(poll); resolve(); } }, 50); })`);
    await evaluate(`Promise.race([sonovar_page.ready, new Promise((_, no) => setInterval(() => {
      const e = document.getElementById('error').textContent; if (e) no(new Error(e)); }, 100))])`);
    const rate = await evaluate('sonovar_page.context_rate()');
    if (rate !== RATE) throw new Error(`the AudioContext runs at ${rate} Hz`);
    const engine = await evaluate('sonovar_page.engine_file');
    if (engine !== 'sonovar-simd.wasm') throw new Error(`the page runs ${engine}, not the SIMD build`);
  });

  // The first CAPTURE_SECONDS the worklet plays after `start` (an expression that starts a
  // song), as bytes.
  const capture_after = async (start) => Buffer.from(await evaluate(`(async () => {
      const captured = sonovar_page.capture_next(${CAPTURE_SECONDS});
      ${start};
      const values = await captured;
      const bytes = new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
      let text = '';
      for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
      return btoa(text);
    })()`), 'base64');
  const expect_renderer_bytes = (played, args, reference_name) => {
    const reference = render_reference([...args, '--raw', '--quiet', '--seconds', String(CAPTURE_SECONDS),
      path.join(page_dir, 'velmarch.xm')], path.join(out_dir, reference_name))
      .subarray(0, CAPTURE_SECONDS * RATE * FRAME_BYTES);
    const at = first_difference(played, reference);
    if (at >= 0) {
      throw new Error(`the worklet's bytes differ from the renderer's at byte ${at} (frame ${Math.floor(at / FRAME_BYTES)}) of ${reference.length}`);
    }
  };

  const rules = await evaluate(`[...document.getElementById('rules').options].map((o) => o.value)`);
  const first_rules = await evaluate(`document.getElementById('rules').value`);

  await step(`play the demo song (${first_rules}) and compare its first ${CAPTURE_SECONDS} s`, async () => {
    const played = await capture_after(`document.getElementById('demo').click()`);
    expect_renderer_bytes(played, rules_arguments(first_rules), 'reference.raw');
    // Our own song, composed for the compact rules, plays by them unless another set is chosen.
    const shown = await evaluate(`document.getElementById('playing-rules').textContent`);
    if (first_rules === 'default' && shown !== 'compact') {
      throw new Error(`the demo song plays by "${shown}", not by its own rules, compact`);
    }
  });

  await step('the position advances', async () => {
    const read = () => evaluate(`[JSON.stringify(sonovar_page.position()), document.getElementById('time').textContent]`);
    const [before, time_before] = await read();
    await new Promise((resolve) => setTimeout(resolve, POSITION_WAIT_MS));
    const [after, time_after] = await read();
    const a = JSON.parse(before);
    const b = JSON.parse(after);
    if (!(b.frames > a.frames) || !(b.seconds > a.seconds)) throw new Error(`${before} then ${after}`);
    if (time_before === time_after) throw new Error(`the time shown stays at ${time_after}`);
  });

  await step('next and previous order, pause and play', async () => {
    const position = async () => JSON.parse(await evaluate('JSON.stringify(sonovar_page.position())'));
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    // A jump acts at the next row start, an eighth of a second away at the demo's tempo.
    const reach = async (order) => {
      for (let waited = 0; (await position()).order !== order; waited += 50) {
        if (waited > JUMP_WAIT_MS) throw new Error(`order ${order} not reached after a click`);
        await wait(50);
      }
    };
    const from = (await position()).order;
    await evaluate(`document.getElementById('next').click()`);
    await reach(from + 1);
    await evaluate(`document.getElementById('previous').click()`);  // never reached by playing on
    await reach(from);
    await evaluate(`document.getElementById('play').click()`);  // pause
    await wait(100);
    const paused = await position();
    await wait(POSITION_WAIT_MS);
    if ((await position()).frames !== paused.frames) throw new Error('the position moves while paused');
    await evaluate(`document.getElementById('play').click()`);  // play on
    await wait(POSITION_WAIT_MS);
    if (!((await position()).frames > paused.frames)) throw new Error('the song does not play on');
  });

  await step('screenshot', async () => {
    const shot = await page('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path.join(out_dir, 'page.png'), Buffer.from(shot.data, 'base64'));
  });

  // A rule set the renderer refuses the demo song with (one for another format): the page
  // shows the same refusal, and the next choice plays the song again.
  const refusal = (rule_set) => {
    const result = spawnSync(renderer, [...rules_arguments(rule_set), '--quiet', '--seconds', '1', '--raw',
      path.join(page_dir, 'velmarch.xm'), path.join(out_dir, 'refusal.raw')], { encoding: 'utf8' });
    // The renderer names the file by its path, the page by its name.
    return result.status === 0 ? null
      : result.stderr.trim().replace(/^sonovar-render: /, '').replace(path.join(page_dir, 'velmarch.xm'), 'velmarch.xm');
  };
  for (const rule_set of rules) {
    const refused = refusal(rule_set);
    if (refused !== null) {
      await step(`the demo song under ${rule_set}: refused as the renderer refuses it`, async () => {
        await evaluate(`(() => { const select = document.getElementById('rules');
          select.value = '${rule_set}'; select.dispatchEvent(new Event('change')); })()`);
        const line = await evaluate(`new Promise((resolve) => { const poll = setInterval(() => {
          const e = document.getElementById('error').textContent;
          if (e) { clearInterval(poll); resolve(e); } }, 50); })`);
        if (line !== refused) throw new Error(`the error line reads "${line}", the renderer says "${refused}"`);
        console.log(`page_test: under ${rule_set} the error line reads "${line}"`);
      });
      continue;
    }
    await step(`save the WAV under ${rule_set} and compare it`, async () => {
      const done = browser.wait_event('Browser.downloadProgress', (p) => p.state === 'completed' || p.state === 'canceled');
      const begun = browser.wait_event('Browser.downloadWillBegin');
      await evaluate(`(() => {
        const select = document.getElementById('rules');
        if (select.value !== '${rule_set}') { select.value = '${rule_set}'; select.dispatchEvent(new Event('change')); }
        document.getElementById('save').click();
      })()`);
      const { suggestedFilename } = await begun;
      const progress = await done;
      if (progress.state !== 'completed') throw new Error('the download was canceled');
      const saved = readFileSync(path.join(downloads, suggestedFilename));
      const reference = render_reference([...rules_arguments(rule_set), '--quiet', path.join(page_dir, 'velmarch.xm')],
        path.join(out_dir, `reference.${rule_set}.wav`));
      const at = first_difference(saved, reference);
      if (at >= 0) {
        throw new Error(`${suggestedFilename} (${saved.length} bytes) differs from the renderer's WAV (${reference.length} bytes) at byte ${at}`);
      }
      const speed = await evaluate('sonovar_page.last_save');
      const seconds = (speed.blocks * 2048) / RATE;
      console.log(`page_test: the page rendered ${seconds.toFixed(1)} s under ${rule_set} in ${(speed.milliseconds / 1000).toFixed(2)} s (${(seconds * 1000 / speed.milliseconds).toFixed(0)} x real time)`);
    });
  }

  // Another sound: each control set, then one change event, which starts the song again.
  const SOUND = { interpolation: 'sinc', separation: '40', gain: '-4.5' };
  const SOUND_ARGS = ['--interpolation', 'sinc', '--stereo-separation', '40', '--gain', '-4.5'];
  const set_sound = (sound, samples) => `(() => {
      document.getElementById('interpolation').value = '${sound.interpolation}';
      document.getElementById('separation').value = '${sound.separation}';
      document.getElementById('gain').value = '${sound.gain}';
      document.getElementById('samples').value = '${samples}';
      document.getElementById('samples').dispatchEvent(new Event('change'));
    })()`;
  await step('play the demo song with sinc, 40 % and -4.5 dB and compare its first 5 s', async () => {
    await evaluate(`(() => {
      const select = document.getElementById('rules');
      select.value = 'default';
      select.dispatchEvent(new Event('change'));
    })()`);
    const played = await capture_after(set_sound(SOUND, 's16'));
    expect_renderer_bytes(played, SOUND_ARGS, 'reference.sound.raw');
  });

  await step('save the WAV in float with that sound and compare it', async () => {
    const done = browser.wait_event('Browser.downloadProgress', (p) => p.state === 'completed' || p.state === 'canceled');
    const begun = browser.wait_event('Browser.downloadWillBegin');
    await evaluate(set_sound(SOUND, 'float'));
    await evaluate(`document.getElementById('save').click()`);
    const { suggestedFilename } = await begun;
    const progress = await done;
    if (progress.state !== 'completed') throw new Error('the download was canceled');
    const saved = readFileSync(path.join(downloads, suggestedFilename));
    const reference = render_reference([...SOUND_ARGS, '--float', '--quiet', path.join(page_dir, 'velmarch.xm')],
      path.join(out_dir, 'reference.float.wav'));
    const at = first_difference(saved, reference);
    if (at >= 0) {
      throw new Error(`${suggestedFilename} (${saved.length} bytes) differs from the renderer's float WAV (${reference.length} bytes) at byte ${at}`);
    }
    // Back to the player's own sound for the steps that follow.
    await evaluate(set_sound({ interpolation: 'linear', separation: '100', gain: '0' }, 's16'));
  });

  await step('a damaged module shows the error line, and the song plays on', async () => {
    const damaged = path.resolve(out_dir, 'damaged.xm');
    writeFileSync(damaged, readFileSync(path.join(page_dir, 'velmarch.xm')).subarray(0, DAMAGED_BYTES));
    const { root } = await page('DOM.getDocument', {});
    const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
    await page('DOM.setFileInputFiles', { nodeId, files: [damaged] });
    const line = await evaluate(`new Promise((resolve) => { const poll = setInterval(() => {
      const e = document.getElementById('error').textContent;
      if (e) { clearInterval(poll); resolve(e); } }, 50); })`);
    if (!line.startsWith('damaged.xm: ')) throw new Error(`the error line reads "${line}"`);
    console.log(`page_test: the error line reads "${line}"`);
    // The refused module leaves the demo song playing.
    const before = JSON.parse(await evaluate('JSON.stringify(sonovar_page.position())'));
    await new Promise((resolve) => setTimeout(resolve, POSITION_WAIT_MS));
    const after = JSON.parse(await evaluate('JSON.stringify(sonovar_page.position())'));
    if (!(after.frames > before.frames)) throw new Error('the song stopped with the refusal');
  });

  await step('the song ends where the renderer ends it', async () => {
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const position = async () => JSON.parse(await evaluate('JSON.stringify(sonovar_page.position())'));
    // The module's own rules again (compact for the demo song): it plays from its start.
    await evaluate(`(() => {
      const select = document.getElementById('rules');
      select.value = 'default';
      select.dispatchEvent(new Event('change'));
    })()`);
    for (let waited = 0; (await position()).frames > RATE; waited += 50) {
      if (waited > JUMP_WAIT_MS) throw new Error('the song did not start again');
      await wait(50);
    }
    const reference = render_reference(['--raw', '--quiet', path.join(page_dir, 'velmarch.xm')],
      path.join(out_dir, 'reference.end.raw'));
    const seconds = reference.length / FRAME_BYTES / RATE;
    const minutes = Math.floor(seconds / 60);
    const total = `${minutes}:${(seconds - minutes * 60).toFixed(1).padStart(4, '0')}`;
    // The page measures the length on its main thread once the worklet has started the song.
    let shown = await evaluate(`document.getElementById('time').textContent`);
    for (let waited = 0; shown.endsWith(' / --:--'); waited += 50) {
      if (waited > JUMP_WAIT_MS) throw new Error(`the page shows no length: "${shown}", error line "${await evaluate(`document.getElementById('error').textContent`)}"`);
      await wait(50);
      shown = await evaluate(`document.getElementById('time').textContent`);
    }
    if (!shown.endsWith(` / ${total}`)) throw new Error(`the time reads "${shown}", the renderer's length is ${total}`);
    // On to the last order before the stop, then it plays out and ends by itself.
    const orders = await evaluate('sonovar_page.position().order');
    for (let order = orders; order < LAST_ORDER_PLAYED; ++order) {
      await evaluate(`document.getElementById('next').click()`);
      for (let waited = 0; (await position()).order < order + 1; waited += 50) {
        if (waited > JUMP_WAIT_MS) throw new Error(`order ${order + 1} not reached after a click`);
        await wait(50);
      }
    }
    await evaluate(`new Promise((resolve) => { const poll = setInterval(() => {
      if (document.getElementById('play').textContent === 'Play') { clearInterval(poll); resolve(); } }, 50); })`);
    const ended = await position();
    await wait(POSITION_WAIT_MS);
    const still = await position();
    if (ended.order !== LAST_ORDER_PLAYED + 1 || still.frames !== ended.frames) {
      throw new Error(`after its end the song stands at order ${still.order}, frame ${still.frames} (was ${ended.frames})`);
    }
    // The clock stands still after the end, never past the length.  (It counts the time
    // played, which the jumps above shortened.)
    const clock = await evaluate(`document.getElementById('time').textContent`);
    await wait(POSITION_WAIT_MS);
    const clock_after = await evaluate(`document.getElementById('time').textContent`);
    const [minutes_shown, seconds_shown] = clock.split(' / ')[0].split(':').map(Number);
    if (clock_after !== clock || !clock.endsWith(` / ${total}`) || minutes_shown * 60 + seconds_shown > seconds) {
      throw new Error(`after the end the clock reads "${clock}", then "${clock_after}"`);
    }
    console.log(`page_test: the demo song lasts ${total} in the page, as in the renderer, stops at order ${ended.order}, its clock at ${clock}`);
  });

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const position = async () => JSON.parse(await evaluate('JSON.stringify(sonovar_page.position())'));
  const playlist = async () => JSON.parse(await evaluate('JSON.stringify(sonovar_page.playlist())'));
  const title = () => evaluate(`document.getElementById('title').textContent`);
  const until = async (what, test) => {
    for (let waited = 0; !(await test()); waited += 50) {
      if (waited > STEP_TIMEOUT_MS - 5000) throw new Error(`${what}: not so after ${waited} ms`);
      await wait(50);
    }
  };
  const demo = readFileSync(path.join(page_dir, 'velmarch.xm'));
  const shorts = SHORT_SONGS.map((song) => {
    const file = path.resolve(out_dir, song.file);
    writeFileSync(file, short_song(demo, song.orders, song.title));
    return { ...song, path: file };
  });
  const before_drop = (await playlist()).names.length;
  // The damaged module opened above stays listed, marked refused, and the steps through the
  // list pass over it.
  const refused = (await playlist()).names.indexOf('damaged.xm');
  const after_first = refused === 1 ? 2 : 1;

  await step('a drop of two files: both join the list, the first plays', async () => {
    const at = { x: 400, y: 300 };
    const data = { items: [], files: shorts.map((song) => song.path), dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await page('Input.dispatchDragEvent', { type, ...at, data });
    }
    await until('the first dropped file plays', async () => (await title()) === shorts[0].title);
    const list = await playlist();
    const names = list.names.slice(before_drop);
    if (names.join() !== shorts.map((song) => song.file).join() || list.index !== before_drop) {
      throw new Error(`the list reads ${list.names.join(', ')}, playing entry ${list.index}`);
    }
    const shown = await evaluate(`[...document.querySelectorAll('#playlist li')].map((li) => li.textContent).join()`);
    if (shown !== list.names.join()) throw new Error(`the page lists "${shown}"`);
    // What the module says of itself, read on the page's own engine instance.
    await until('the format and the instruments shown', async () =>
      (await evaluate(`document.getElementById('format').textContent`)) === 'XM' &&
      (await evaluate(`document.querySelectorAll('#instruments li').length`)) > 0);
  });

  await step('the end of a song moves to the next, from its first frame', async () => {
    // The next song's first seconds, as the worklet plays them, are the renderer's.
    const captured = evaluate(`(async () => {
      const values = await sonovar_page.capture_next(${NEXT_CAPTURE_SECONDS});
      const bytes = new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
      let text = '';
      for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
      return btoa(text);
    })()`);
    await until('the second dropped file follows the first', async () => (await title()) === shorts[1].title);
    const played = Buffer.from(await captured, 'base64');
    const reference = render_reference(['--raw', '--quiet', '--seconds', String(NEXT_CAPTURE_SECONDS), shorts[1].path],
      path.join(out_dir, 'reference.next.raw')).subarray(0, NEXT_CAPTURE_SECONDS * RATE * FRAME_BYTES);
    const at = first_difference(played, reference);
    if (at >= 0) throw new Error(`the next song's bytes differ from the renderer's at byte ${at}`);
    if ((await playlist()).index !== before_drop + 1) throw new Error('the list does not mark the next entry');
  });

  await step('the loop choice: the song again, then the list looped', async () => {
    const length = render_reference(['--raw', '--quiet', shorts[1].path], path.join(out_dir, 'reference.two.raw'))
      .length / FRAME_BYTES / RATE;
    const choose = (value) => evaluate(`(() => { const s = document.getElementById('loop');
      s.value = '${value}'; s.dispatchEvent(new Event('change')); })()`);
    await choose('song');
    await until('the song plays past its length', async () => (await position()).seconds > length + 0.5);
    if ((await title()) !== shorts[1].title) throw new Error('another song plays while the song loops');
    const clock = await evaluate(`document.getElementById('time').textContent`);
    if (!clock.endsWith(' / loops')) throw new Error(`the clock reads "${clock}" while the song loops`);
    // The list looped: the last song's end goes to the first entry.  The order buttons take
    // it to its last order first.
    await choose('list');
    await evaluate(`document.getElementById('next').click()`);
    await until('the list starts again at its first entry', async () => (await playlist()).index === 0);
    await until('the first entry plays', async () => (await title()) === 'Velvet March');
  });

  await step('the keys: space, left and right, n and p', async () => {
    const key = async (key, code, keyCode) => {
      for (const type of ['keyDown', 'keyUp']) {
        await page('Input.dispatchKeyEvent', { type, key, code, windowsVirtualKeyCode: keyCode,
          text: type === 'keyDown' && key.length === 1 ? key : undefined });
      }
    };
    await evaluate(`document.activeElement && document.activeElement.blur()`);
    await until('the song plays', async () => (await position()).frames > RATE);
    await key(' ', 'Space', 32);
    await wait(100);
    const paused = await position();
    await wait(POSITION_WAIT_MS);
    if ((await position()).frames !== paused.frames) throw new Error('space does not pause');
    await key(' ', 'Space', 32);
    await until('space plays on', async () => (await position()).frames > paused.frames);
    const from = (await position()).order;
    await key('ArrowRight', 'ArrowRight', 39);
    await until('right: the next order', async () => (await position()).order === from + 1);
    await key('ArrowLeft', 'ArrowLeft', 37);
    await until('left: the previous order', async () => (await position()).order === from);
    const marked = await evaluate(`[...document.querySelectorAll('#playlist li.refused')].map((li) => li.textContent).join()`);
    if (marked !== 'damaged.xm') throw new Error(`the list marks "${marked}" refused`);
    await key('n', 'KeyN', 78);
    await until('n: the next file, past the refused one', async () => (await playlist()).index === after_first);
    await key('p', 'KeyP', 80);
    await until('p: the previous file', async () => (await playlist()).index === 0 && (await title()) === 'Velvet March');
  });

  await step('the slider to 50 %: the song plays on from its middle', async () => {
    await until('the demo song plays', async () => (await title()) === 'Velvet March' && (await position()).frames > 0);
    const length = render_reference(['--raw', '--quiet', path.join(page_dir, 'velmarch.xm')],
      path.join(out_dir, 'reference.slider.raw')).length / FRAME_BYTES / RATE;
    await until('the slider is enabled', async () => !(await evaluate(`document.getElementById('position').disabled`)));
    await evaluate(`(() => { const slider = document.getElementById('position');
      slider.value = '500'; slider.dispatchEvent(new Event('input')); slider.dispatchEvent(new Event('change')); })()`);
    await until('the position at the middle', async () => Math.abs((await position()).seconds - length / 2) < 0.5);
    const shown = await evaluate(`document.getElementById('position').value`);
    if (Math.abs(Number(shown) - 500) > 10) throw new Error(`the slider stands at ${shown} after the seek`);
  });

  await step('the pattern view: its rows equal the module\'s cells at three play positions', async () => {
    const patterns = xm_patterns(demo);
    for (let n = 0; n < 3; ++n) {
      await evaluate(`document.getElementById('play').click()`);  // pause
      await wait(100);
      const at = await position();
      await wait(100);  // the view follows the last position reported
      const lines = (await evaluate(`document.getElementById('pattern').textContent`)).split('\n');
      const rows = patterns[at.pattern];
      const expected = [];
      for (let r = at.row - 5; r <= at.row + 5; ++r) {
        expected.push(r < 0 || r >= rows.length ? ''
          : `${r === at.row ? '>' : ' '}${String(r).padStart(3, ' ')} |${rows[r].map(cell_shown).join('|')}`);
      }
      if (lines.join('\n') !== expected.join('\n')) {
        throw new Error(`at order ${at.order}, pattern ${at.pattern}, row ${at.row} the view shows\n${lines.join('\n')}\nnot\n${expected.join('\n')}`);
      }
      console.log(`page_test: the pattern view at order ${at.order}, pattern ${at.pattern}, row ${at.row} holds the module's cells`);
      await evaluate(`document.getElementById('play').click()`);  // play on
      await evaluate(`document.getElementById('next').click()`);
      await until('the next order', async () => (await position()).order === at.order + 1);
      await wait(300 * (n + 1));
    }
  });

  await step('screenshot with the pattern view', async () => {
    const shot = await page('Page.captureScreenshot', { format: 'png', captureBeyondViewport: true });
    writeFileSync(path.join(out_dir, 'page-pattern.png'), Buffer.from(shot.data, 'base64'));
  });

  await step('the next and previous file buttons', async () => {
    await evaluate(`document.getElementById('file-next').click()`);
    await until('next file', async () => (await playlist()).index === after_first);
    await evaluate(`document.getElementById('file-previous').click()`);
    await until('previous file', async () => (await playlist()).index === 0);
    await evaluate(`document.getElementById('file-previous').click()`);
    const last = (await playlist()).names.length - 1;
    await until('previous file from the first: the last', async () => (await playlist()).index === last);
  });

  await step('the page on the plain build plays the renderer\'s bytes too', async () => {
    const loaded = browser.wait_event('Page.loadEventFired');
    await page('Page.navigate', { url: `${url}?engine=plain` });
    await loaded;
    await evaluate(`new Promise((resolve) => { const poll = setInterval(() => {
      if (window.sonovar_page) { clearInterval(poll); resolve(); } }, 50); })`);
    await evaluate(`Promise.race([sonovar_page.ready, new Promise((_, no) => setInterval(() => {
      const e = document.getElementById('error').textContent; if (e) no(new Error(e)); }, 100))])`);
    const engine = await evaluate('sonovar_page.engine_file');
    if (engine !== 'sonovar.wasm') throw new Error(`the page runs ${engine}, not the plain build`);
    const played = await capture_after(`document.getElementById('demo').click()`);
    expect_renderer_bytes(played, [], 'reference.plain.raw');
  });
}

try {
  await main();
  console.log(`page_test: passed; the screenshot is ${path.join(out_dir, 'page.png')}`);
  process.exitCode = 0;
} catch (error) {
  console.error(`page_test: FAILED: ${error.message}`);
  if (console_lines.length) console.error(`page_test: the page's console:\n${console_lines.join('\n')}`);
  if (browser_log && existsSync(browser_log)) {
    const log = readFileSync(browser_log, 'utf8').split('\n').filter((l) => !/dbus/.test(l));
    console.error(`page_test: chromium's log (${browser_log}), its end:\n${log.slice(-40).join('\n')}`);
  }
  process.exitCode = EXIT_FAILED;
} finally {
  if (chrome) chrome.close();
  if (server) server.close();
}
