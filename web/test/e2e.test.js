// End-to-end tests of dist/web/index.html in headless Chromium, opened from
// disk, checked against the command-line programs in $VARK_BUILD.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const puppeteer = require('puppeteer-core');
const { buildImage, textBytes, randomBytes } = require('./fixture');

const root = path.resolve(__dirname, '..', '..');
const buildDir = process.env.VARK_BUILD || path.join(root, 'build');
const companion = path.join(buildDir, 'varkestrolium_c');
const decompressor = path.join(buildDir, 'varkestrolium_d');
const pageUrl = 'file://' + path.join(root, 'dist', 'web', 'index.html');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

let work, fixture, browser, page, downloads;
const pageErrors = [];

function runCompanion(args) {
  return execFileSync(companion, args, { encoding: 'latin1' });
}
function hex(n) { return '0x' + n.toString(16).toUpperCase(); }
// Runs varkestrolium_c in `dir`: its status, standard output, and standard
// error without the program's name.
function companionIn(dir, args) {
  const run = spawnSync(companion, args, { cwd: dir, encoding: 'latin1' });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.replace(/^varkestrolium_c: /, '').trim() };
}

// Collects the page's downloads: each becomes { name, bytes } once complete.
class downloadWatcher {
  constructor(session, dir) {
    this.dir = dir;
    this.names = new Map();
    this.done = [];
    this.waiters = [];
    session.on('Browser.downloadWillBegin', (e) => this.names.set(e.guid, e.suggestedFilename));
    session.on('Browser.downloadProgress', (e) => {
      if (e.state !== 'completed') return;
      this.done.push({ name: this.names.get(e.guid), bytes: fs.readFileSync(path.join(dir, e.guid)) });
      this.waiters = this.waiters.filter((w) => !w());
    });
  }
  // Runs `action`, then waits for `count` more downloads and returns them.
  async expect(count, action) {
    const start = this.done.length;
    const arrived = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('download did not complete')), 20000);
      const check = () => {
        if (this.done.length < start + count) return false;
        clearTimeout(timer);
        resolve(this.done.slice(start, start + count));
        return true;
      };
      this.waiters.push(check);
    });
    await action();
    return arrived;
  }
}

async function text(selector) {
  return page.$eval(selector, (e) => e.textContent);
}

async function waitForScan() {
  await page.waitForFunction(() => {
    const s = document.querySelector('#scan-summary').textContent;
    return / of \d+ or more unpacked bytes/.test(s) && !document.querySelector('#scan-button').disabled;
  }, { timeout: 30000 });
}

async function problemText() {
  return page.$eval('#problem', (e) => (e.hidden ? '' : e.textContent));
}

async function selectBlock(offset) {
  await page.$eval('#address', (e) => { e.value = ''; });
  await page.type('#address', hex(offset));
  await page.keyboard.press('Enter');
  await page.waitForFunction((h) => document.querySelector('#block-heading').textContent.includes(h), {}, hex(offset));
}

async function showTab(name) {
  await page.click('#tab-' + name);
  await page.waitForFunction((n) => !document.querySelector('#panel-' + n).hidden, {}, name);
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vark-web-'));
  fixture = buildImage(companion, work);
  const profile = path.join(work, 'profile');
  const downloadDir = path.join(work, 'downloads');
  fs.mkdirSync(downloadDir);
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior',
    { behavior: 'allowAndName', downloadPath: downloadDir, eventsEnabled: true });
  downloads = new downloadWatcher(session, downloadDir);
  page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900 });
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  const input = await page.$('#image-file');
  await input.uploadFile(fixture.file);
  await waitForScan();
});

after(async () => {
  if (browser) await browser.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the image opened from disk shows its copier header and memory map', async () => {
  assert.match(await text('#fact-copier'), /^yes/);
  assert.match(await text('#fact-map'), /^LoROM, from the internal header at 0x81C0/);
  assert.match(await text('#fact-header'), /VARKESTROLIUM WEBTEST/);
  assert.equal(await problemText(), '');
});

test('the scan lists exactly what varkestrolium_c scan --json lists', async () => {
  const rows = async () => page.evaluate(() => [...document.querySelectorAll('#block-rows tr')].map((tr) =>
    [...tr.children].map((td) => td.textContent)));
  const expected = (args) => JSON.parse(runCompanion(['scan', '--json', fixture.file, ...args])).blocks.map((b) => [
    hex(b.offset), b.snes_address || '', b.token_count.toLocaleString('en-US'),
    b.packed_size.toLocaleString('en-US'), b.unpacked_size.toLocaleString('en-US'),
    (100 * b.packed_size / b.unpacked_size).toFixed(1) + '%', hex(b.next_free_byte), b.content]);

  const listed = await rows();
  assert.deepEqual(listed, expected([]));
  assert.deepEqual(listed.map((r) => r[0]), Object.values(fixture.blocks).map((b) => hex(b.offset)));

  // Without the evidence rules far more offsets walk as blocks, many inside
  // others: the scan done in pieces must still match the one in one piece.
  await page.$eval('#scan-min', (e) => { e.value = '8'; });
  await page.click('#scan-all');
  await page.click('#scan-button');
  await waitForScan();
  let all = await rows();
  while (await page.$eval('#more-rows', (e) => !e.hidden)) {
    await page.$eval('#more-rows', (e) => e.click());
    all = await rows();
  }
  assert.deepEqual(all, expected(['--all', '--min-size', '8']));
  assert.ok(all.length > listed.length);

  // A range in SNES notation, as --range takes it.
  await page.click('#scan-all');
  await page.$eval('#scan-min', (e) => { e.value = '32'; });
  await page.type('#scan-from', '$00:A000');
  await page.type('#scan-to', 'end');
  await page.click('#scan-button');
  await waitForScan();
  assert.deepEqual(await rows(), expected(['--range', '$00:A000', 'end']));
  await page.$eval('#scan-from', (e) => { e.value = ''; });
  await page.$eval('#scan-to', (e) => { e.value = ''; });
  await page.click('#scan-button');
  await waitForScan();
});

test('the address box takes the companion\'s notations and refuses in its words', async () => {
  for (const written of ['$00:9000', '00:9000', '$009000', '$00/9000', '0x1200', '1200']) {
    await page.$eval('#address', (e) => { e.value = ''; });
    await page.type('#address', written);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#block-heading').textContent.includes('0x1200'));
    assert.equal(await text('#block-heading'), 'Block at 0x1200 ($00:9000, LoROM)');
  }
  const info = JSON.parse(runCompanion(['info', '--json', fixture.file, '$00:9000']));
  const facts = await text('#block-facts');
  assert.ok(facts.includes(info.packed_size.toLocaleString('en-US') + ' bytes'));
  assert.ok(facts.includes(info.unpacked_size.toLocaleString('en-US') + ' bytes'));

  // Work RAM, a notation slip, no block there: refused as info refuses them.
  for (const written of ['$7E:0000', '$C2:DBA3G', hex(fixture.image.length - 1)]) {
    await page.$eval('#address', (e) => { e.value = ''; });
    await page.type('#address', written);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('#problem').hidden);
    let refusal = '';
    try {
      runCompanion(['info', fixture.file, written]);
    } catch (error) {
      refusal = error.stderr.toString().replace(/^varkestrolium_c: /, '').trim();
    }
    assert.ok(refusal);
    assert.equal(await problemText(), refusal);
  }
});

test('a tile block drawn on the canvas shows its pixels', async () => {
  const tiles = fixture.blocks.tiles;
  await selectBlock(tiles.offset);
  await showTab('tiles');
  await page.select('#tile-bpp', '2');
  await page.$eval('#tile-width', (e) => { e.value = '16'; e.dispatchEvent(new Event('change')); });
  const picture = await page.$eval('#tile-canvas', (canvas) => ({
    width: canvas.width,
    height: canvas.height,
    pixels: [...canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data],
  }));
  assert.equal(picture.width, 128);
  assert.equal(picture.height, 32);
  // Tile t's pixel (x, y) holds index (x + y + t) & 15; grey ramp: index * 17.
  for (let y = 0; y < picture.height; y++)
    for (let x = 0; x < picture.width; x++) {
      const t = (y >> 3) * 16 + (x >> 3);
      const grey = ((x & 7) + (y & 7) + t & 15) * 17;
      const at = 4 * (y * picture.width + x);
      assert.deepEqual(picture.pixels.slice(at, at + 4), [grey, grey, grey, 255], `pixel (${x}, ${y})`);
    }
  // Zoom only scales the picture on screen.
  await page.select('#tile-zoom', '4');
  assert.equal(await page.$eval('#tile-canvas', (c) => c.getBoundingClientRect().width), 512);
});

test('the trace offered for download is varkestrolium_d\'s standard output, byte for byte', async () => {
  const big = fixture.blocks.random;
  await selectBlock(big.offset);
  const expected = execFileSync(decompressor, [fixture.file, path.join(work, 'big.bin'), hex(big.offset)], { maxBuffer: 1 << 24 });
  assert.ok(expected.length > 2000000);
  await showTab('trace');
  await page.waitForFunction(() => document.querySelector('#trace-facts').textContent.includes('lines'));
  // Only the lines in sight are in the page, however long the trace.
  const shown = await page.$eval('#trace-view pre', (pre) => pre.textContent.split('\n').length);
  assert.ok(shown < 200, `${shown} lines in the page`);
  // Scrolling to the end shows the last record.
  const lastRecord = expected.toString('latin1').split('\n').pop();
  await page.$eval('#trace-view', (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction((last) => document.querySelector('#trace-view pre').textContent.endsWith(last), {}, lastRecord);
  const [file] = await downloads.expect(1, () => page.click('#export-trace'));
  assert.equal(file.name, 'webtest-' + hex(big.offset) + '.trace');
  assert.ok(file.bytes.equals(expected), 'the downloaded trace differs from varkestrolium_d\'s');

  // A small block too, whose trace holds references of every kind.
  const text = fixture.blocks.text;
  await selectBlock(text.offset);
  const [small] = await downloads.expect(1, () => page.click('#export-trace'));
  assert.ok(small.bytes.equals(execFileSync(decompressor, [fixture.file, path.join(work, 'text.bin'), hex(text.offset)])));
});

test('decoded bytes and the PNG download, and the PNG reads back to the same bytes', async () => {
  const tiles = fixture.blocks.tiles;
  await selectBlock(tiles.offset);
  const [bin] = await downloads.expect(1, () => page.click('#export-bin'));
  const unpacked = path.join(work, 'unpacked.bin');
  runCompanion(['unpack', '-f', fixture.file, hex(tiles.offset), unpacked]);
  assert.ok(bin.bytes.equals(fs.readFileSync(unpacked)));

  await showTab('tiles');
  const [png] = await downloads.expect(1, () => page.click('#export-png'));
  assert.equal(png.name, 'webtest-' + hex(tiles.offset) + '.png');
  const pngFile = path.join(work, png.name);
  fs.writeFileSync(pngFile, png.bytes);
  // Compressed by the browser: smaller than the 1 KiB of raw indices.
  assert.ok(png.bytes.length < 1024 + 200, `${png.bytes.length} bytes`);

  // varkestrolium_c reads the page's picture back into the block's bytes...
  const back = path.join(work, 'back.bin');
  runCompanion(['pack-tiles', '-f', pngFile, back]);
  assert.ok(fs.readFileSync(back).equals(tiles.decoded));

  // ...and the page reads its own picture and the companion's.
  const cliPng = path.join(work, 'cli.png');
  runCompanion(['tiles', '-f', fixture.file, hex(tiles.offset), cliPng]);
  // A paint program that writes the palette in another order (reversed
  // here, the indices remapped) leaves the tiles as they were.
  const reorderedPng = path.join(work, 'reordered.png');
  fs.writeFileSync(reorderedPng, withReversedPalette(fs.readFileSync(cliPng)));
  await showTab('replace');
  for (const picture of [pngFile, cliPng, reorderedPng]) {
    await page.$eval('#replace-result', (e) => { e.hidden = true; });
    await (await page.$('#replace-file')).uploadFile(picture);
    await page.waitForFunction(() => !document.querySelector('#replace-result').hidden || !document.querySelector('#problem').hidden);
    assert.equal(await problemText(), '');
    assert.ok((await text('#replace-facts')).includes('the input is what the block already decodes to'));
    assert.match(await text('#replace-report'), /^input 2048 bytes, block \d+ bytes, .*would be written at/);
    assert.equal(await page.$eval('#replace-verdict', (e) => e.hidden), true);
  }
});

test('the map above the list is the picture varkestrolium_c map draws, and a click on a block there opens it', async () => {
  const pngPath = path.join(work, 'map.png');
  const report = JSON.parse(runCompanion(['map', '-f', '--json', fixture.file, pngPath]));
  const expected = readIndexedPng(fs.readFileSync(pngPath));
  const picture = await page.$eval('#map-canvas', (canvas) => ({
    width: canvas.width,
    height: canvas.height,
    pixels: [...canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data],
  }));
  assert.equal(picture.width, report.width);
  assert.equal(picture.height, report.height);
  for (let i = 0; i < expected.indices.length; i++) {
    const c = expected.palette[expected.indices[i]];
    if (picture.pixels[4 * i] !== c[0] || picture.pixels[4 * i + 1] !== c[1] || picture.pixels[4 * i + 2] !== c[2])
      assert.fail(`pixel ${i % picture.width}, ${Math.floor(i / picture.width)} differs from the companion's`);
  }
  assert.match(await text('#map-caption'),
    /^Map of the image: 8 banks \(LoROM, a row a bank of 32 KiB, 1 px = 64 bytes\)\. Click a block/);

  // The pixel that shows a block's first byte, by the report's geometry.
  const g = report.geometry;
  const pixelOf = (offset) => {
    const rom = offset - (g.copier_row ? 512 : 0);
    return {
      x: g.left + Math.floor((rom % report.bank_size) / report.bytes_per_pixel),
      y: g.top + ((g.copier_row ? 1 : 0) + Math.floor(rom / report.bank_size)) * g.row_pitch + 3,
    };
  };
  const scanned = JSON.parse(runCompanion(['scan', '--json', fixture.file])).blocks;
  for (const name of ['tiles', 'text']) {
    const block = fixture.blocks[name];
    const at = pixelOf(block.offset);
    const content = scanned.find((b) => b.offset === block.offset).content || 'block';
    const colour = report.legend.find((e) => e.item === content).colour;
    const shown = picture.pixels.slice(4 * (at.y * picture.width + at.x), 4 * (at.y * picture.width + at.x) + 3);
    assert.equal('#' + shown.map((v) => v.toString(16).padStart(2, '0')).join(''), colour, name);
    await (await page.$('#map-canvas')).click({ offset: { x: at.x + 0.5, y: at.y + 0.5 } });
    await page.waitForFunction((h) => document.querySelector('#block-heading').textContent.includes(h), {}, hex(block.offset));
    assert.equal(await page.$eval('#block-rows tr.selected', (tr) => Number(tr.dataset.offset)), block.offset);
  }
  // A pixel of no block leaves the block shown as it is.
  const free = pixelOf(fixture.freeRun.offset + 0x100);
  await (await page.$('#map-canvas')).click({ offset: { x: free.x + 0.5, y: free.y + 0.5 } });
  assert.equal(await problemText(), '');
  assert.match(await text('#block-heading'), new RegExp(hex(fixture.blocks.text.offset)));
});

test('a click anywhere on a block\'s row in the list opens it', async () => {
  for (const [name, cell] of [['tiles', 'td:last-child'], ['short', 'td:nth-child(3)'], ['text', 'td:nth-child(2)']]) {
    const block = fixture.blocks[name];
    await page.click(`#block-rows tr[data-offset="${block.offset}"] ${cell}`);
    await page.waitForFunction((h) => document.querySelector('#block-heading').textContent.includes(h), {}, hex(block.offset));
    assert.equal(await page.$eval('#block-rows tr.selected', (tr) => Number(tr.dataset.offset)), block.offset);
  }
});

test('at 1280 x 800 the scan buttons keep to one line', async () => {
  await page.setViewport({ width: 1280, height: 800 });
  try {
    const boxes = await page.evaluate(() => ['#scan-button', '#scan-cancel', '#scan-min'].map((s) => {
      const e = document.querySelector(s);
      const r = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      return { top: r.top, height: r.height, line: parseFloat(style.lineHeight) || 1.4 * parseFloat(style.fontSize),
        padding: parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) +
          parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth) };
    }));
    const [scanButton, stop, least] = boxes;
    assert.ok(Math.abs(stop.height - (stop.line + stop.padding)) < 1, `Stop is ${stop.height} px tall: ${JSON.stringify(stop)}`);
    assert.equal(stop.height, scanButton.height);
    assert.equal(stop.top, scanButton.top);
    // On the line the form starts on.
    assert.ok(Math.abs((stop.top + stop.height / 2) - (least.top + least.height / 2)) < 2,
      `Stop at ${stop.top}, the least size box at ${least.top}`);
  } finally {
    await page.setViewport({ width: 1200, height: 900 });
  }
});

// The companion works on its own copy of the image, kept as the page's
// image should be, under the same names as the page's.
function companionCopy() {
  const dir = path.join(work, 'cli');
  if (!fs.existsSync(dir)) {
    fs.mkdirSync(dir);
    fs.copyFileSync(fixture.file, path.join(dir, path.basename(fixture.file)));
  }
  return { dir, image: path.basename(fixture.file) };
}

// Loads `file` as the edited bytes of the selected block and waits for the
// engine's answer.
async function loadEdited(file) {
  await page.$eval('#replace-result', (e) => { e.hidden = true; });
  await (await page.$('#replace-file')).uploadFile(file);
  await page.waitForFunction(() => !document.querySelector('#replace-result').hidden || !document.querySelector('#problem').hidden);
  assert.equal(await problemText(), '');
}

// What the page shows for the current choices: the refusal or the report.
async function planShown() {
  return page.evaluate(() => {
    const verdict = document.querySelector('#replace-verdict');
    const report = document.querySelector('#replace-report');
    return {
      refusal: verdict.hidden ? null : verdict.textContent,
      refusalClass: verdict.className,
      report: report.hidden ? null : report.textContent,
      reportClass: report.className,
      confirm: !document.querySelector('#replace-confirm').disabled,
    };
  });
}

// insert --dry-run's report without the line only the companion prints.
function rehearsed(stdout) {
  assert.match(stdout, /\n {2}nothing written \(--dry-run\)\n$/);
  return stdout.replace(/ {2}nothing written \(--dry-run\)\n$/, '');
}

// Confirms the planned replacement: the downloaded image, the BPS patch and
// the report of what was written.
async function confirmShown() {
  const files = await downloads.expect(2, () => page.click('#replace-confirm'));
  const image = files.find((f) => f.name === 'webtest-edited.smc');
  const patch = files.find((f) => f.name === 'webtest.bps');
  assert.ok(image && patch, files.map((f) => f.name).join(', '));
  await page.waitForFunction(() => document.querySelector('#status').textContent.includes('the list shows the edited image'));
  return { image: image.bytes, patch: patch.bytes, report: await text('#replace-done') };
}

// Whether the internal checksum and its complement match the ROM's bytes.
function checksumHolds(image) {
  let sum = 0;
  for (let i = 512; i < image.length; i++) sum = (sum + image[i]) & 0xffff;
  const checksum = image.readUInt16LE(fixture.header + 0x1e);
  return checksum === sum && (checksum ^ image.readUInt16LE(fixture.header + 0x1c)) === 0xffff;
}

test('a block too large is refused in insert\'s words, with every free run and every pointer to choose from', async () => {
  const short = fixture.blocks.short;
  const cli = companionCopy();
  await selectBlock(short.offset);
  await showTab('replace');
  fs.writeFileSync(path.join(cli.dir, 'large.bin'), randomBytes(600, 5));
  await loadEdited(path.join(cli.dir, 'large.bin'));

  // In place it does not fit; forced, it would write over the next block.
  for (const force of [[], ['-f']]) {
    if (force.length) await page.click('#replace-force');
    const refused = companionIn(cli.dir, ['insert', ...force, 'large.bin', cli.image, hex(short.offset)]);
    assert.equal(refused.status, 1);
    const shown = await planShown();
    assert.equal(shown.refusal, refused.stderr);
    assert.equal(shown.refusalClass, 'verdict bad');
    assert.equal(shown.report, null);
    assert.equal(shown.confirm, false);
  }
  assert.match((await planShown()).refusal, /would write over the 227-byte block at 0x1C2BF/);
  // Named as --overwrite names it, that block is written over, as insert does.
  await page.type('#replace-overwrite', '0x1C2BF');
  await page.$eval('#replace-overwrite', (e) => e.dispatchEvent(new Event('change')));
  const over = companionIn(cli.dir,
    ['insert', '-f', '--dry-run', '--overwrite', '0x1C2BF', 'large.bin', cli.image, hex(short.offset)]);
  assert.equal(over.status, 0, over.stderr);
  assert.equal((await planShown()).report, rehearsed(over.stdout));
  await page.$eval('#replace-overwrite', (e) => { e.value = ''; e.dispatchEvent(new Event('change')); });
  await page.click('#replace-force');
  // Nothing is written while refused.
  await page.$eval('#replace-confirm', (e) => { e.disabled = false; e.click(); });
  await page.waitForFunction(() => !document.querySelector('#problem').hidden);
  assert.equal(await problemText(), (await planShown()).refusal);
  assert.equal(downloads.done.filter((d) => d.name.endsWith('.bps')).length, 0);

  // Every run free lists, in its order, runs across a bank marked.
  const blockSize = Number(/block (\d+) bytes/.exec(companionIn(cli.dir,
    ['insert', '--dry-run', '--to', hex(fixture.freeRun.offset), 'large.bin', cli.image, hex(short.offset)]).stdout)[1]);
  const free = JSON.parse(companionIn(cli.dir, ['free', '--json', cli.image, String(blockSize)]).stdout).runs;
  assert.equal(free.length, 14);
  const runs = await page.$$eval('#replace-run option', (options) => options.map((o) => [o.value, o.textContent]));
  assert.deepEqual(runs.map((r) => r[0]), free.map((r) => hex(r.offset)));
  assert.deepEqual(runs.map((r) => r[1].endsWith('(crosses a bank)')), free.map((r) => r.crosses_bank));
  assert.ok(free.some((r) => r.crosses_bank));
  assert.equal(runs[0][1], hex(fixture.freeRun.offset) + ' ($06:8000, LoROM): 16,384 bytes of FF');
  assert.match(await text('#replace-run-count'), /^14 runs of 00 or FF large enough/);

  // Every pointer that pointers lists, in its order, with its summary line.
  const pointers = JSON.parse(companionIn(cli.dir, ['pointers', '--json', cli.image, hex(short.offset)]).stdout).pointers;
  assert.deepEqual(await page.$$eval('#replace-pointers input', (boxes) => boxes.map((b) => b.value)),
    pointers.map((p) => p.kind + '@' + hex(p.offset)));
  const listed = companionIn(cli.dir, ['pointers', cli.image, hex(short.offset)]).stdout.split('\n');
  assert.ok(listed.includes(await text('#replace-pointer-counts')), await text('#replace-pointer-counts'));
  assert.ok((await text('#replace-pointers')).includes(hex(fixture.pointer) + ' ($00:FF00, LoROM): 24-bit SNES address $03:C000'));
  // Pointers are rewritten only when the block moves.
  assert.equal(await page.$eval('#replace-pointer-box', (e) => e.disabled), true);
});

test('an edit that fits downloads the image insert writes, with its report, a valid checksum and a BPS patch', async () => {
  const short = fixture.blocks.short;
  const cli = companionCopy();
  await selectBlock(short.offset);
  await showTab('replace');
  const edited = Buffer.from(textBytes(60, 3).toString('latin1').toUpperCase(), 'latin1');
  fs.writeFileSync(path.join(cli.dir, 'edited.bin'), edited);
  await loadEdited(path.join(cli.dir, 'edited.bin'));
  const args = ['edited.bin', cli.image, hex(short.offset)];

  // The preview is insert --dry-run's report, and follows every choice.
  for (const [choose, options] of [[null, []], ['#replace-checksum', ['--no-checksum']], ['#replace-checksum', []]]) {
    if (choose) await page.click(choose);
    const shown = await planShown();
    assert.equal(shown.refusal, null);
    assert.equal(shown.reportClass, 'report good');
    assert.equal(shown.confirm, true);
    assert.equal(shown.report, rehearsed(companionIn(cli.dir, ['insert', '--dry-run', ...options, ...args]).stdout));
  }

  const before = fs.readFileSync(fixture.file);
  const done = await confirmShown();
  assert.ok(fs.readFileSync(fixture.file).equals(before), 'the opened file changed');
  const inserted = companionIn(cli.dir, ['insert', ...args]);
  assert.equal(inserted.status, 0, inserted.stderr);
  const expected = fs.readFileSync(path.join(cli.dir, cli.image));
  assert.ok(done.image.equals(expected), 'the page wrote other bytes than insert');
  assert.equal(done.report, inserted.stdout);
  assert.match(done.report, /checksum recomputed/);
  assert.ok(checksumHolds(done.image), 'the internal checksum does not hold');

  const imageFile = path.join(work, 'webtest-edited.smc');
  fs.writeFileSync(imageFile, done.image);
  const info = JSON.parse(runCompanion(['info', '--json', imageFile, hex(short.offset)]));
  assert.equal(info.unpacked_size, edited.length);
  assert.equal(info.compressor_could_write, true);
  const out = path.join(work, 'check.bin');
  runCompanion(['unpack', '-f', imageFile, hex(short.offset), out]);
  assert.ok(fs.readFileSync(out).equals(edited));
  // Nothing else changed but the checksum.
  const header = [fixture.header + 0x1c, fixture.header + 0x20];
  for (let i = 0; i < before.length; i++)
    if ((i < short.offset || i >= short.offset + info.packed_size) && (i < header[0] || i >= header[1]))
      assert.equal(done.image[i], before[i], `byte ${hex(i)}`);
  assert.ok(applyBps(before, done.patch).equals(done.image), 'the BPS patch does not make the edited image');
  assert.match(await text('#fact-name'), /edited in this page/);
});

test('a block moved to a free run with its pointer rewritten is what insert --to --repoint writes', async () => {
  const short = fixture.blocks.short;
  const cli = companionCopy();
  await selectBlock(short.offset);
  await showTab('replace');
  await loadEdited(path.join(cli.dir, 'large.bin'));
  const to = hex(fixture.freeRun.offset);
  await page.click('#replace-to-run');
  await page.select('#replace-run', to);
  assert.equal(await page.$eval('#replace-pointer-box', (e) => e.disabled), false);
  const choice = 'snes24@' + hex(fixture.pointer);
  await page.click(`#replace-pointers input[value="${choice}"]`);
  await page.select('#replace-pad', '255');
  const args = ['--to', to, '--repoint', choice, '--pad', 'FF', 'large.bin', cli.image, hex(short.offset)];
  const shown = await planShown();
  assert.equal(shown.refusal, null);
  assert.equal(shown.report, rehearsed(companionIn(cli.dir, ['insert', '--dry-run', ...args]).stdout));
  assert.match(shown.report, /would repoint 0x8100/);

  // The same address typed, in SNES notation, plans the same.
  await page.type('#replace-to', '$06:8000');
  await page.keyboard.press('Enter');
  assert.equal((await planShown()).report, shown.report);
  // A typed address the companion refuses is refused in its words.
  await page.$eval('#replace-to', (e) => { e.value = ''; });
  await page.type('#replace-to', '$7E:0000');
  await page.keyboard.press('Enter');
  assert.equal((await planShown()).refusal,
    companionIn(cli.dir, ['insert', '--dry-run', '--to', '$7E:0000', ...args.slice(2)]).stderr);
  await page.click('#replace-to-run');
  assert.equal((await planShown()).report, shown.report);

  const done = await confirmShown();
  const moved = companionIn(cli.dir, ['insert', ...args]);
  assert.equal(moved.status, 0, moved.stderr);
  assert.ok(done.image.equals(fs.readFileSync(path.join(cli.dir, cli.image))), 'the page wrote other bytes than insert');
  assert.equal(done.report, moved.stdout);
  assert.ok(checksumHolds(done.image), 'the internal checksum does not hold');
  assert.ok(applyBps(fixture.image, done.patch).equals(done.image), 'the BPS patch does not make the edited image');
  // The page shows the block where it now lies.
  assert.match(await text('#block-heading'), new RegExp(to));
});

// A table file for the fixture's text: letters, space, full stop and a line
// break as they are in ASCII, two entries of letter pairs that the text never
// holds, and a second entry for the full stop (a warning on line 59).
function webtestTable() {
  const lines = ['# the fixture\'s text', '20= '];
  for (const first of [0x61, 0x41])
    for (let c = first; c < first + 26; c++) lines.push(c.toString(16).toUpperCase() + '=' + String.fromCharCode(c));
  lines.push('2E=.', '*0A', '80=xy', '81=yzw', 'FF=.');
  return lines.join('\n') + '\n';
}

test('a block read through a table file, a letter edited, is encoded and written as insert writes its bytes; text the table lacks is refused at its line and column', async () => {
  const block = fixture.blocks.text;
  const cli = companionCopy();
  await selectBlock(block.offset);
  await showTab('text');
  const tableMessages = () => page.$$eval('#table-messages li', (items) => items.map((i) => [i.className, i.textContent]));

  // A table with errors: each on its line, in the engine's words; no table is loaded.
  const bad = path.join(work, 'bad.tbl');
  fs.writeFileSync(bad, '61=a\n61=b\nZZ=c\n');
  await (await page.$('#table-file')).uploadFile(bad);
  await page.waitForFunction(() => document.querySelector('#table-facts').textContent.startsWith('bad.tbl'));
  assert.deepEqual(await tableMessages(), [['bad', 'bad.tbl: line 2: duplicate key 61 (first on line 1)'],
    ['bad', 'bad.tbl: line 3: \'ZZ\' is not a key of 1 to 4 bytes in hex']]);
  assert.equal(await page.$eval('#table-text', (e) => e.disabled), true);

  const good = path.join(work, 'webtest.tbl');
  fs.writeFileSync(good, webtestTable());
  await (await page.$('#table-file')).uploadFile(good);
  await page.waitForFunction(() => document.querySelector('#table-facts').textContent.startsWith('webtest.tbl'));
  assert.equal(await text('#table-facts'), 'webtest.tbl: 1 table, 58 entries, 1 warning (below)');
  assert.deepEqual(await tableMessages(),
    [['warn', 'webtest.tbl: line 59: the text \'.\' is also written by line 55; encoding uses line 55\'s key 2E']]);
  const original = block.decoded.toString('latin1');
  assert.equal(await page.$eval('#table-text', (e) => e.value), original);

  // Unedited, the text encodes back to exactly the block's bytes.
  await page.click('#text-encode');
  assert.equal(await text('#text-encoded'), 'Encodes to 4,141 bytes: unchanged, exactly the bytes the block decodes to; ' +
    '0 bytes saved against greedy longest match (4,141 bytes).');

  // A character the table lacks: refused at its line and column, and selected there.
  const typed = 'xyzw\nsaid é';
  await page.$eval('#table-text', (e, value) => { e.value = value; }, typed);
  await page.click('#text-encode');
  assert.equal(await text('#text-encoded'), 'line 2, column 6: \'é\' (U+00E9) is in no entry of the table');
  assert.equal(await page.$eval('#text-encoded', (e) => e.className), 'verdict bad');
  assert.deepEqual(await page.$eval('#table-text', (e) => [e.selectionStart, e.selectionEnd]), [10, 11]);
  await page.click('#text-replace');
  assert.equal(await page.$eval('#panel-text', (e) => e.hidden), false);
  // Without it, the shortest encoding beats greedy's: x, yzw against xy, z, w.
  await page.$eval('#table-text', (e) => { e.value = e.value.slice(0, -2); });
  await page.click('#text-encode');
  assert.equal(await text('#text-encoded'),
    'Encodes to 7 bytes, changed: the block decodes to 4,141 bytes; 1 byte saved against greedy longest match (8 bytes).');

  // A letter edited as typed: its block grows past the old one, so the edit
  // engine refuses in place, as insert does, and writes with "write anyway".
  await page.$eval('#table-text', (e, value) => { e.value = value; e.focus(); e.setSelectionRange(0, 1); }, original);
  await page.keyboard.type('S');
  const edited = Buffer.from(original, 'latin1');
  edited[0] = 0x53;
  fs.writeFileSync(path.join(cli.dir, 'texted.bin'), edited);
  await page.click('#text-replace');
  await page.waitForFunction(() => !document.querySelector('#panel-replace').hidden);
  assert.equal(await text('#text-encoded'), 'Encodes to 4,141 bytes, changed: the block decodes to 4,141 bytes; ' +
    '0 bytes saved against greedy longest match (4,141 bytes).');
  assert.ok((await text('#replace-facts')).includes('the text through webtest.tbl, encoded: 4,141 bytes'));
  const args = ['texted.bin', cli.image, hex(block.offset)];
  assert.equal((await planShown()).refusal, companionIn(cli.dir, ['insert', ...args]).stderr);
  await page.click('#replace-force');
  assert.equal((await planShown()).report, rehearsed(companionIn(cli.dir, ['insert', '-f', '--dry-run', ...args]).stdout));

  const done = await confirmShown();
  const inserted = companionIn(cli.dir, ['insert', '-f', ...args]);
  assert.equal(inserted.status, 0, inserted.stderr);
  assert.ok(done.image.equals(fs.readFileSync(path.join(cli.dir, cli.image))), 'the page wrote other bytes than insert -f');
  const imageFile = path.join(work, 'texted.smc');
  fs.writeFileSync(imageFile, done.image);
  const out = path.join(work, 'texted-back.bin');
  runCompanion(['unpack', '-f', imageFile, hex(block.offset), out]);
  assert.ok(fs.readFileSync(out).equals(edited), 'the new block does not decode to the edited bytes');
  // The page reads the new block through the table: the edited text.
  assert.equal(await page.$eval('#table-text', (e) => e.value), 'S' + original.slice(1));
});

test('an image dropped on the page opens, and its tiles show in its own colours as the companion draws them', async () => {
  const samplePath = path.join(root, 'examples', 'sample.smc');
  const sample = fs.readFileSync(samplePath);
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'sample.smc'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [...sample]);
  await page.waitForFunction(() => document.querySelector('#fact-name').textContent === 'sample.smc');
  await waitForScan();
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#block-rows tr td:first-child')].map((td) => td.textContent)),
    JSON.parse(runCompanion(['scan', '--json', samplePath])).blocks.map((b) => hex(b.offset)));

  // The sample's banner at $00:9000 with its colours at $00:9800.
  await page.$eval('#address', (e) => { e.value = ''; });
  await page.type('#address', '$00:9000');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#block-heading').textContent.includes('$00:9000'));
  await showTab('tiles');
  await page.select('#tile-bpp', '2');
  await page.select('#palette-kind', 'image');
  await page.type('#palette-address', '$00:9800');
  await page.click('#palette-address-go');
  await page.waitForFunction(() => document.querySelector('#palette-name').textContent.startsWith('16 BGR555 colours'));
  const cliPng = path.join(work, 'banner.png');
  runCompanion(['tiles', '-f', '--palette', '$00:9800', samplePath, '$00:9000', cliPng]);
  const expected = readIndexedPng(fs.readFileSync(cliPng));
  const picture = await page.$eval('#tile-canvas', (canvas) => ({
    width: canvas.width,
    height: canvas.height,
    pixels: [...canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data],
  }));
  assert.equal(picture.width, expected.width);
  assert.equal(picture.height, expected.height);
  for (let i = 0; i < expected.indices.length; i++) {
    const c = expected.palette[expected.indices[i]];
    assert.deepEqual(picture.pixels.slice(4 * i, 4 * i + 4), [...c, 255], `pixel ${i}`);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(buildDir, 'web-screenshot.png'), fullPage: true });
});

test('a palette file larger than any is refused from its size, and a picture larger than a block\'s tiles from its header', async () => {
  await showTab('tiles');
  await page.select('#palette-kind', 'file');
  const big = path.join(work, 'big.pal');
  fs.writeFileSync(big, Buffer.alloc(2 << 20, 0x1f));
  await (await page.$('#palette-file')).uploadFile(big);
  await page.waitForFunction(() => !document.querySelector('#problem').hidden);
  assert.equal(await problemText(),
    'the palette file big.pal is 2097152 bytes, larger than any palette file (1048576 bytes at most)');

  // 4096 x 4096 black RGB pixels: 48 MiB of rows in a 50 KiB file, not inflated.
  const zlib = require('zlib');
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.from([0, 0, 16, 0, 0, 0, 16, 0, 8, 2, 0, 0, 0]);
  const huge = path.join(work, 'huge.png');
  fs.writeFileSync(huge, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(Buffer.alloc(4096 * (1 + 3 * 4096)))), chunk('IEND', Buffer.alloc(0))]));
  await page.$eval('#problem', (e) => { e.hidden = true; });
  await (await page.$('#replace-file')).uploadFile(huge);
  await page.waitForFunction(() => !document.querySelector('#problem').hidden);
  assert.match(await problemText(), /the picture is 4096 x 4096, more than the 655360 pixels the tiles of a block fill/);
});

// The block that the engines loaded in page `p` pack `data` into.
async function packedOnPage(p, data) {
  const block = await p.evaluate(async (input) => {
    const e = await VarkestroliumModule();
    const bound = e._vark_compress_bound(input.length);
    const at = e._malloc(input.length), out = e._malloc(bound), size = e._malloc(8);
    e.HEAPU8.set(input, at);
    if (e._vark_compress(at, input.length, out, bound, size) !== 0) return null;
    return [...e.HEAPU8.slice(out, out + new Uint32Array(e.HEAPU8.buffer, size, 1)[0])];
  }, [...data]);
  return block && Buffer.from(block);
}

test('Chromium gets the engines built with SIMD, a browser without it the plain build: both pack as the companion does and list the same blocks', async () => {
  const input = Buffer.concat([textBytes(900, 5), randomBytes(3000, 9), Buffer.alloc(2000, 0x41)]);
  const inputFile = path.join(work, 'pack-input.bin'), blockFile = path.join(work, 'pack-block.bin');
  fs.writeFileSync(inputFile, input);
  runCompanion(['pack', inputFile, blockFile]);
  const expected = fs.readFileSync(blockFile);
  assert.equal(await page.evaluate(() => document.body.dataset.engines), 'varkestrolium-simd.js');
  assert.deepEqual(await packedOnPage(page, input), expected);

  const plain = await browser.newPage();
  plain.on('pageerror', (error) => pageErrors.push(String(error)));
  await plain.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
  await plain.goto(pageUrl);
  await plain.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  assert.equal(await plain.evaluate(() => document.body.dataset.engines), 'varkestrolium.js');
  assert.deepEqual(await packedOnPage(plain, input), expected);
  await (await plain.$('#image-file')).uploadFile(fixture.file);
  await plain.waitForFunction(() => / of \d+ or more unpacked bytes/.test(document.querySelector('#scan-summary').textContent),
    { timeout: 30000 });
  const offsets = await plain.evaluate(() => [...document.querySelectorAll('#block-rows tr')].map((tr) => tr.children[0].textContent));
  assert.deepEqual(offsets, Object.values(fixture.blocks).map((b) => hex(b.offset)));
  await plain.close();
});

test('no script error happened in the page', () => {
  assert.deepEqual(pageErrors, []);
});

// An indexed PNG's size, palette and indices (filter type 0 rows, as the
// companion writes them), read with Node's zlib.
function readIndexedPng(png) {
  const chunks = {};
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('latin1');
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IDAT') data.push(body);
    else chunks[type] = body;
    at += 12 + length;
  }
  const width = chunks.IHDR.readUInt32BE(0), height = chunks.IHDR.readUInt32BE(4);
  const depth = chunks.IHDR[8];
  assert.equal(chunks.IHDR[9], 3);
  const raw = require('zlib').inflateSync(Buffer.concat(data));
  const rowSize = Math.ceil(width * depth / 8);
  const indices = [];
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * (rowSize + 1), (y + 1) * (rowSize + 1));
    assert.equal(row[0], 0, 'row filter');
    for (let x = 0; x < width; x++) {
      const bit = x * depth;
      indices.push((row[1 + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1));
    }
  }
  const palette = [];
  for (let i = 0; i < chunks.PLTE.length; i += 3) palette.push([...chunks.PLTE.subarray(i, i + 3)]);
  return { width, height, palette, indices };
}

// An indexed PNG (filter type 0 rows) with its palette reversed and its
// indices remapped to match, every other chunk kept: the same picture.
function withReversedPalette(png) {
  const zlib = require('zlib');
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
    return Buffer.concat([head, body, crc]);
  };
  const { width, height, palette, indices } = readIndexedPng(png);
  const depth = png[8 + 8 + 8];
  const last = palette.length - 1;
  const rowSize = Math.ceil(width * depth / 8);
  const raw = Buffer.alloc(height * (rowSize + 1));
  indices.forEach((index, i) => {
    const y = Math.floor(i / width), bit = (i % width) * depth;
    raw[y * (rowSize + 1) + 1 + (bit >> 3)] |= (last - index) << (8 - depth - (bit & 7));
  });
  const out = [png.subarray(0, 8)];
  let idatDone = false;
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString('latin1');
    if (type === 'PLTE') out.push(chunk('PLTE', Buffer.from(palette.slice().reverse().flat())));
    else if (type === 'IDAT') {
      if (!idatDone) out.push(chunk('IDAT', zlib.deflateSync(raw)));
      idatDone = true;
    } else out.push(png.subarray(at, at + 12 + length));
    at += 12 + length;
  }
  return Buffer.concat(out);
}

// Applies a BPS patch, checking its sizes and CRC-32s.
function applyBps(source, patch) {
  let at = 4;
  const number = () => {
    let value = 0, shift = 1;
    for (;;) {
      const b = patch[at++];
      value += (b & 0x7f) * shift;
      if (b & 0x80) return value;
      shift *= 128;
      value += shift;
    }
  };
  assert.equal(patch.subarray(0, 4).toString('latin1'), 'BPS1');
  assert.equal(number(), source.length);
  const target = Buffer.alloc(number());
  const metadata = number();
  at += metadata;
  let out = 0, sourceRel = 0, targetRel = 0;
  while (at < patch.length - 12) {
    const data = number();
    const length = (data >> 2) + 1;
    switch (data & 3) {
      case 0: source.copy(target, out, out, out + length); out += length; break;
      case 1: patch.copy(target, out, at, at + length); at += length; out += length; break;
      case 2: { const d = number(); sourceRel += (d & 1 ? -1 : 1) * (d >> 1); source.copy(target, out, sourceRel, sourceRel + length); sourceRel += length; out += length; break; }
      case 3: { const d = number(); targetRel += (d & 1 ? -1 : 1) * (d >> 1); for (let i = 0; i < length; i++) target[out++] = target[targetRel++]; break; }
    }
  }
  assert.equal(out, target.length);
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) { c ^= b; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; }
    return (c ^ 0xffffffff) >>> 0;
  };
  assert.equal(patch.readUInt32LE(patch.length - 12), crc(source));
  assert.equal(patch.readUInt32LE(patch.length - 8), crc(target));
  assert.equal(patch.readUInt32LE(patch.length - 4), crc(patch.subarray(0, patch.length - 4)));
  return target;
}
