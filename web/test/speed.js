// The page's engine against the native build of the same C++, on the same
// blocks, in one run: dist/web/varkestrolium-simd.js (the page's script as
// Chromium loads it, its WebAssembly with SIMD inside) in headless Chromium
// calls vark_compress and vark_decode as the native program web_native
// does, the two alternating sample by sample.  Prints figures (least time per call, ratio page over
// native) and fails only when the two builds' blocks differ or a block
// does not decode back to its input.
//
//   node speed.js WEB_NATIVE [samples]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '..', '..');
// VARK_WEB_SCRIPT: another build of the page's script, such as the plain
// dist/web/varkestrolium.js that browsers without SIMD load.
const script = process.env.VARK_WEB_SCRIPT || path.join(root, 'dist', 'web', 'varkestrolium-simd.js');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const nativeProgram = process.argv[2];
const samples = Math.max(1, Number(process.argv[3]) || 41);
// A sample lasts about this long on each side, short enough that many
// samples run whole between two switches of a busy machine's scheduler.
// The page is cross-origin isolated, where Chromium's timer moves in steps
// of 5 us (0.1 ms elsewhere): a four-hundredth of a sample.
// VARK_SAMPLE_SECONDS: another length, such as 0.0002, where a sample
// decodes a 64 KiB kind's blocks once, as the in-process benchmark does.
const sampleSeconds = Number(process.env.VARK_SAMPLE_SECONDS) || 0.002;

// The native program: its inventory, then one answer line per request.
class nativeSide {
  constructor(program, folder) {
    // VARK_NATIVE_CPU: a CPU of its own (bench/run_web chooses one).
    const cpu = process.env.VARK_NATIVE_CPU;
    this.child = cpu ? spawn('taskset', ['-c', cpu, program, folder], { stdio: ['pipe', 'pipe', 'inherit'] })
      : spawn(program, [folder], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.lines = readline.createInterface({ input: this.child.stdout })[Symbol.asyncIterator]();
  }
  async line() {
    const next = await this.lines.next();
    if (next.done) throw new Error('web_native stopped');
    return next.value;
  }
  // Seconds of `repeat` calls of `op` ("pack" or "decode") on kind k's blocks of `size` bytes.
  async time(op, k, size, repeat) {
    this.child.stdin.write(`${op} ${k} ${size} ${repeat}\n`);
    return Number(await this.line());
  }
  close() { this.child.stdin.end(); }
}

// Runs in the page: the engine, the inputs and blocks in its memory, and
// the timed loops.
function pageSide() {
  const state = { engine: null, kinds: [] };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const copyIn = (data) => {
    const at = state.engine._malloc(data.length);
    state.engine.HEAPU8.set(data, at);
    return at;
  };
  const heap = () => state.engine.HEAPU8;
  const word = (at) => new Uint32Array(heap().buffer, at, 1)[0];
  window.speed = {
    async start() {
      state.engine = await VarkestroliumModule();
      state.out = state.engine._malloc(65536);
      state.bound = state.engine._vark_compress_bound(65535);
      state.packed = state.engine._malloc(state.bound);
      state.size = state.engine._malloc(8);
    },
    // Takes kind k's inputs (base64) and native blocks by size; answers
    // whether the page's blocks are the same bytes and decode back.
    load(k, inputs, blocksBySize) {
      const e = state.engine;
      const kind = { inputs: inputs.map((b) => copyIn(fromBase64(b))), blocks: {} };
      state.kinds[k] = kind;
      for (const [size, blocks] of Object.entries(blocksBySize)) {
        kind.blocks[size] = blocks.map((b) => {
          const data = fromBase64(b);
          return { at: copyIn(data), length: data.length };
        });
        for (let i = 0; i < inputs.length; i++) {
          const native = kind.blocks[size][i];
          if (e._vark_compress(kind.inputs[i], Number(size), state.packed, state.bound, state.size) !== 0)
            return `the page refuses input ${i} at ${size} bytes`;
          const length = word(state.size);
          const same = length === native.length &&
            heap().slice(state.packed, state.packed + length).every((v, j) => v === heap()[native.at + j]);
          if (!same) return `the page's block of input ${i} at ${size} bytes differs from the native one`;
          if (e._vark_decode(native.at, native.length, 0, state.out, 65535, state.size, 0) !== 0 ||
              word(state.size) !== Number(size) ||
              !heap().slice(state.out, state.out + Number(size)).every((v, j) => v === heap()[kind.inputs[i] + j]))
            return `the page does not decode block ${i} of ${size} bytes back to its input`;
        }
      }
      return '';
    },
    // Decoding takes one untimed pass first, as web_native does.
    time(op, k, size, repeat) {
      const e = state.engine;
      const kind = state.kinds[k];
      const blocks = kind.blocks[size];
      const decodeAll = () => { for (const b of blocks) e._vark_decode(b.at, b.length, 0, state.out, 65535, state.size, 0); };
      if (op !== 'pack') decodeAll();
      const start = performance.now();
      if (op === 'pack') {
        for (let r = 0; r < repeat; r++)
          for (const input of kind.inputs) e._vark_compress(input, size, state.packed, state.bound, state.size);
      } else {
        for (let r = 0; r < repeat; r++) decodeAll();
      }
      return (performance.now() - start) / 1000;
    },
  };
}

// Repeats for a sample of about sampleSeconds, found by doubling from 1
// until a sample takes half of it or more.
async function repeatFor(time) {
  let repeat = 1;
  for (;;) {
    const seconds = await time(repeat);
    if (seconds >= sampleSeconds / 2 || repeat >= 1 << 20) return Math.max(1, Math.round(repeat * sampleSeconds / seconds));
    repeat *= 2;
  }
}

// The least seconds per call of each side, `samples` alternating samples;
// `calls` calls a repeat.
async function leastAlternating(native, page, calls) {
  const repeatNative = await repeatFor(native), repeatPage = await repeatFor(page);
  let leastNative = Infinity, leastPage = Infinity;
  for (let s = 0; s < samples; s++) {
    leastNative = Math.min(leastNative, (await native(repeatNative)) / repeatNative / calls);
    leastPage = Math.min(leastPage, (await page(repeatPage)) / repeatPage / calls);
  }
  return { native: leastNative, page: leastPage };
}

const pad = (text, width) => String(text).padStart(width);

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vark-speed-'));
  const native = new nativeSide(nativeProgram, folder);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vark-speed-profile-'));
  let browser;
  let failed = false;
  try {
    const kinds = JSON.parse(await native.line());
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: profile,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage();
    page.on('pageerror', (error) => { console.error(`page error: ${error.message}`); failed = true; });
    // An empty page served with the headers that make it cross-origin
    // isolated, for the finer timer.
    await page.setRequestInterception(true);
    page.on('request', (request) => request.respond({
      status: 200, contentType: 'text/html', body: '<!doctype html><title>speed</title>',
      headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' },
    }));
    await page.goto('http://localhost/speed.html');
    await page.addScriptTag({ path: script });
    await page.evaluate(pageSide);
    await page.evaluate(() => window.speed.start());
    const isolated = await page.evaluate(() => crossOriginIsolated);
    console.log(`Chromium ${(await browser.version()).replace(/^[^/]*\//, '')}, ${path.relative(root, script)}` +
      (isolated ? '' : ' (not cross-origin isolated: the timer moves in steps of 0.1 ms)'));
    console.log(`least us per call of ${samples} alternating samples of about ${sampleSeconds * 1000} ms;` +
      ' ratio page / native; decoding takes each input\'s block in turn');
    console.log(['kind', 'bytes', 'pack_us', 'native_us', 'ratio', 'dec_us', 'native_us', 'ratio']
      .map((t, i) => (i === 0 ? t.padEnd(15) : pad(t, [0, 6, 9, 9, 6, 8, 9, 6][i]))).join(' '));
    for (let k = 0; k < kinds.length; k++) {
      const kind = kinds[k];
      const read = (name) => fs.readFileSync(path.join(folder, name)).toString('base64');
      const inputs = [...Array(kind.slices).keys()].map((i) => read(`${k}_${i}.bin`));
      const blocks = {};
      for (const b of kind.blocks)
        if (!b.problem) blocks[b.size] = inputs.map((_, i) => read(`${k}_${i}_${b.size}.blk`));
      const problem = await page.evaluate((k, inputs, blocks) => window.speed.load(k, inputs, blocks), k, inputs, blocks);
      if (problem) {
        console.log(`${kind.name.padEnd(15)} ${problem}`);
        failed = true;
        continue;
      }
      for (const b of kind.blocks) {
        if (b.problem) {
          console.log(`${kind.name.padEnd(15)} ${pad(b.size, 6)}  (no block: ${b.problem})`);
          continue;
        }
        const onPage = (op) => (repeat) => page.evaluate((op, k, size, repeat) =>
          window.speed.time(op, k, size, repeat), op, k, b.size, repeat);
        const onNative = (op) => (repeat) => native.time(op, k, b.size, repeat);
        const pack = await leastAlternating(onNative('pack'), onPage('pack'), kind.slices);
        const decode = await leastAlternating(onNative('decode'), onPage('decode'), kind.slices);
        console.log([kind.name.padEnd(15), pad(b.size, 6), pad((pack.page * 1e6).toFixed(1), 9),
          pad((pack.native * 1e6).toFixed(1), 9), pad((pack.page / pack.native).toFixed(2), 6),
          pad((decode.page * 1e6).toFixed(2), 8), pad((decode.native * 1e6).toFixed(2), 9),
          pad((decode.page / decode.native).toFixed(2), 6)].join(' '));
      }
    }
  } finally {
    native.close();
    if (browser) await browser.close();
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
  if (failed) process.exitCode = 1;
}

main().catch((error) => {
  console.error(`speed.js: ${error.message}`);
  process.exitCode = 1;
});
