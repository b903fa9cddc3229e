// The page: opens an image into the engines (varkestrolium.js, WebAssembly),
// lists its blocks, shows one block five ways (its text also through a
// table file, edited and encoded back) and replaces it.  Plain
// script, no modules, so that the page works when opened from disk.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  // Empties the description list `id` and returns add(term, value), which
  // appends one entry to it.
  function factList(id) {
    const list = $(id);
    list.textContent = '';
    return (term, value) => {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      list.append(dt, dd);
    };
  }
  let engine = null;  // the WebAssembly module
  const state = {
    name: '',
    layout: null,
    blocks: [],
    shownRows: 0,
    scanning: false,
    stopScan: false,
    block: null,      // facts of the selected block
    decoded: null,    // its bytes (a copy)
    trace: null,      // { bytes, starts } once built
    tiles: null,      // facts of the last tile sheet
    pending: null,    // a replacement waiting for confirmation
    table: null,      // the table file loaded: { name, facts }
  };

  // --- messages -----------------------------------------------------------

  function say(text) { $('status').textContent = text; }
  function problem(text) {
    const box = $('problem');
    box.textContent = text;
    box.hidden = !text;
  }
  // Runs `work`, showing any failure in plain words instead of losing it.
  async function guarded(work) {
    try {
      problem('');
      await work();
    } catch (error) {
      problem(plainError(error));
    }
  }
  function plainError(error) {
    if (error instanceof WebAssembly.RuntimeError || /abort|out of memory/i.test(String(error)))
      return 'The engines ran out of memory or stopped (' + error.message + '). Reload the page to start again.';
    return String(error && error.message ? error.message : error);
  }

  // --- the engines ----------------------------------------------------------

  // Calls an engine function that answers in JSON; a refusal throws its message.
  function ask(name, types, args) {
    const text = engine.ccall(name, 'string', types, args);
    const answer = JSON.parse(text);
    if (answer.error) throw new Error(answer.error);
    return answer;
  }
  // Copies bytes into engine memory; the engine frees them.
  function give(bytes) {
    const at = engine._web_alloc(bytes.length);
    engine.HEAPU8.set(bytes, at);
    return at;
  }
  function taken(pointer, size) { return engine.HEAPU8.slice(pointer, pointer + size); }
  function output() { return taken(engine._web_output(), engine._web_output_size()); }

  // --- numbers and names ---------------------------------------------------

  const hex = (n) => '0x' + n.toString(16).toUpperCase();
  const grouped = (n) => n.toLocaleString('en-US');
  const bytesText = (n) => grouped(n) + (n === 1 ? ' byte' : ' bytes');
  const bytesAdjective = (n) => grouped(n) + '-byte';  // "the 5,464-byte block"
  function baseName() {
    const dot = state.name.lastIndexOf('.');
    return dot > 0 ? state.name.slice(0, dot) : state.name || 'image';
  }
  function extension() {
    const dot = state.name.lastIndexOf('.');
    return dot > 0 ? state.name.slice(dot) : '.bin';
  }
  function blockFileName(suffix) { return baseName() + '-' + hex(state.block.offset) + suffix; }

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type: type || 'application/octet-stream' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // The bytes of `file`, read for `kind` ("image", "palette", "picture",
  // "file"): a file too large for it is refused by the engine from its size,
  // before any of it is read.
  function readFile(file, kind) {
    ask('web_check_size', ['string', 'number', 'string'], [kind, file.size, file.name]);
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result));
      reader.onerror = () => reject(new Error('cannot read ' + file.name + ': ' + (reader.error && reader.error.message)));
      reader.readAsArrayBuffer(file);
    });
  }

  // --- PNG image data: the engines write and read stored deflate blocks;
  // the browser's own deflate compresses and inflates the real thing. -----

  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();
  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }
  function adler32(bytes) {
    let a = 1, b = 0;
    for (let i = 0; i < bytes.length; i += 4096) {
      const end = Math.min(bytes.length, i + 4096);
      for (let j = i; j < end; j++) { a += bytes[j]; b += a; }
      a %= 65521; b %= 65521;
    }
    return ((b << 16) | a) >>> 0;
  }
  const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

  // The chunks of a PNG file, or null when it is not one that can be taken apart.
  function pngChunks(bytes) {
    if (bytes.length < 8 || pngSignature.some((b, i) => bytes[i] !== b)) return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const chunks = [];
    for (let at = 8; at < bytes.length;) {
      if (at + 12 > bytes.length) return null;
      const length = view.getUint32(at);
      if (at + 12 + length > bytes.length) return null;
      const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
      chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length), whole: bytes.subarray(at, at + 12 + length) });
      at += 12 + length;
      if (type === 'IEND') break;
    }
    return chunks;
  }
  function chunkBytes(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  }
  // The PNG with its IDAT chunks (consecutive) replaced by one holding `data`.
  function withImageData(chunks, data) {
    const parts = [new Uint8Array(pngSignature)];
    let done = false;
    for (const chunk of chunks) {
      if (chunk.type !== 'IDAT') parts.push(chunk.whole);
      else if (!done) { parts.push(chunkBytes('IDAT', data)); done = true; }
    }
    return concat(parts);
  }
  function concat(parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const part of parts) { out.set(part, at); at += part.length; }
    return out;
  }
  function imageData(chunks) {
    const first = chunks.findIndex((c) => c.type === 'IDAT');
    if (first < 0) return null;
    let last = first;
    while (last + 1 < chunks.length && chunks[last + 1].type === 'IDAT') last++;
    if (chunks.slice(last + 1).some((c) => c.type === 'IDAT')) return null;  // the engine says why
    return concat(chunks.slice(first, last + 1).map((c) => c.data));
  }
  async function throughStream(bytes, stream, limit) {
    const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
    const parts = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      size += value.length;
      if (limit && size > limit) { reader.cancel(); break; }
    }
    return concat(parts);
  }
  // zlib's stored-block framing of `raw`.
  function storedZlib(raw) {
    const blocks = Math.max(1, Math.ceil(raw.length / 65535));
    const out = new Uint8Array(2 + raw.length + 5 * blocks + 4);
    out[0] = 0x78; out[1] = 0x01;
    let at = 2;
    for (let i = 0; i < blocks; i++) {
      const piece = raw.subarray(i * 65535, Math.min(raw.length, (i + 1) * 65535));
      out[at] = i === blocks - 1 ? 1 : 0;
      out[at + 1] = piece.length & 0xff; out[at + 2] = piece.length >> 8;
      out[at + 3] = ~piece.length & 0xff; out[at + 4] = (~piece.length >> 8) & 0xff;
      out.set(piece, at + 5);
      at += 5 + piece.length;
    }
    new DataView(out.buffer).setUint32(at, adler32(raw));
    return out;
  }
  function rawOfStored(zlib) {
    const parts = [];
    for (let at = 2; at < zlib.length - 4;) {
      const final = zlib[at] & 1;
      const length = zlib[at + 1] | (zlib[at + 2] << 8);
      parts.push(zlib.subarray(at + 5, at + 5 + length));
      at += 5 + length;
      if (final) break;
    }
    return concat(parts);
  }
  // The engine's PNG, its image data deflated by the browser when it can.
  async function compressedPng(png) {
    if (typeof CompressionStream === 'undefined') return png;
    const chunks = pngChunks(png);
    const raw = rawOfStored(imageData(chunks));
    return withImageData(chunks, await throughStream(raw, new CompressionStream('deflate')));
  }
  // A PNG the engine can read: the image data inflated by the browser and
  // framed as stored blocks.  What cannot be taken apart goes as it is, for
  // the engine to say what is wrong with it.
  // The engine's limit on pixels for `kind` (see readFile) is checked
  // before anything is inflated.
  async function storedPng(png, kind) {
    const chunks = pngChunks(png);
    if (!chunks || typeof DecompressionStream === 'undefined') return png;
    const data = imageData(chunks);
    const header = chunks.find((c) => c.type === 'IHDR');
    if (!data || !header || header.data.length !== 13) return png;
    const view = new DataView(header.data.buffer, header.data.byteOffset, 13);
    const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.data[9]] || 4;
    const rowSize = Math.ceil(view.getUint32(0) * channels * header.data[8] / 8);
    const expected = view.getUint32(4) * (rowSize + 1);
    const { pixels } = ask('web_check_size', ['string', 'number', 'string'], [kind, png.length, '']);
    if (!(view.getUint32(0) * view.getUint32(4) <= pixels)) return png;  // the engine refuses it
    let raw;
    try {
      raw = await throughStream(data, new DecompressionStream('deflate'), expected + 1);
    } catch (error) {
      throw new Error('its image data is corrupt: the browser could not inflate it');
    }
    return withImageData(chunks, storedZlib(raw));
  }

  // --- virtual line views: only the lines in sight are in the page --------

  function lineView(box) {
    const spacer = document.createElement('div');
    spacer.className = 'spacer';
    const pre = document.createElement('pre');
    box.append(spacer, pre);
    const view = { count: 0, line: () => '', height: 16, queued: false };
    // Line height as drawn; a hidden view keeps the last one measured.
    function measure() {
      if (!box.offsetParent) return;
      pre.textContent = 'X';
      view.height = pre.getBoundingClientRect().height || view.height;
    }
    function draw() {
      view.queued = false;
      const first = Math.max(0, Math.floor(box.scrollTop / view.height) - 5);
      const last = Math.min(view.count, first + Math.ceil(box.clientHeight / view.height) + 10);
      const lines = [];
      for (let i = first; i < last; i++) lines.push(view.line(i));
      pre.style.top = first * view.height + 'px';
      pre.textContent = lines.join('\n');
    }
    box.addEventListener('scroll', () => {
      if (!view.queued) { view.queued = true; requestAnimationFrame(draw); }
    });
    view.layout = () => {
      measure();
      spacer.style.height = view.count * view.height + 'px';
      draw();
    };
    view.show = (count, line) => {
      view.count = count;
      view.line = line;
      box.scrollTop = 0;
      view.layout();
    };
    return view;
  }
  let hexView, traceView;

  // --- image ---------------------------------------------------------------

  async function openImage(file) {
    const bytes = await readFile(file, 'image');
    await stopScanning();
    say('Opening ' + file.name + '…');
    ask('web_open', ['number', 'number', 'string'], [give(bytes), bytes.length, file.name]);
    state.name = file.name;
    state.blocks = [];
    state.block = null;
    state.pending = null;
    $('map-choice').value = '-1';
    $('copier-choice').value = '0';
    $('block-section').hidden = true;
    $('block-rows').textContent = '';
    $('scan-summary').textContent = '';
    showLayout();
    $('image-facts').hidden = false;
    $('scan-section').hidden = false;
    await scan();
  }

  function showLayout() {
    const layout = ask('web_layout', ['number', 'number'],
      [Number($('map-choice').value), Number($('copier-choice').value)]);
    state.layout = layout;
    $('fact-name').textContent = layout.name + (layout.edited ? ' (edited in this page)' : '');
    $('fact-size').textContent = bytesText(layout.file_size) + ' (' + hex(layout.file_size) + ')';
    $('fact-copier').textContent = layout.copier_header ? 'yes: 512 bytes before the ROM' : 'none';
    $('fact-map').textContent = layout.mapping
      ? layout.mapping + ', from ' + layout.mapping_source : 'unknown: ' + layout.mapping_source;
    const h = layout.header;
    $('fact-header').textContent = h
      ? '"' + h.title + '", map byte ' + hex(h.map_byte) + ', checksum ' + hex(h.checksum) +
        (h.checksum_ok ? ' (matches the ROM)' : ' (does not match the ROM)')
      : 'none found';
  }

  async function changeLayout() {
    showLayout();
    if (state.block) showBlock(state.block.offset, false);
    await scan();
  }

  // --- scan -----------------------------------------------------------------

  // Stops a scan in progress and waits until it has.
  async function stopScanning() {
    state.stopScan = true;
    while (state.scanning) await new Promise((resolve) => setTimeout(resolve, 10));
  }

  async function scan() {
    await stopScanning();
    const min = Number($('scan-min').value);
    if (!Number.isInteger(min) || min < 0 || min > 65535) throw new Error('the least unpacked size is a whole number from 0 to 65535');
    const range = ask('web_scan_start', ['string', 'string', 'number', 'number'],
      [$('scan-from').value.trim(), $('scan-to').value.trim(), min, $('scan-all').checked ? 1 : 0]);
    state.scanning = true;
    state.stopScan = false;
    $('scan-button').disabled = true;
    $('scan-cancel').disabled = false;
    $('block-table').setAttribute('aria-busy', 'true');
    const started = performance.now();
    let offsets = 1 << 16;
    let fraction = 0;
    say('Scanning ' + hex(range.from) + ' to ' + hex(range.to) + '…');
    try {
      while (fraction < 1) {
        if (state.stopScan) { engine._web_scan_stop(); break; }
        const t0 = performance.now();
        fraction = engine._web_scan_step(offsets);
        const took = performance.now() - t0;
        // About 30 ms a step keeps the page answering.
        offsets = Math.max(4096, Math.min(1 << 22, Math.round(offsets * (took > 0 ? 30 / took : 2))));
        $('scan-progress').value = fraction;
        $('scan-summary').textContent = 'scanning: ' + Math.floor(fraction * 100) + '%';
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } finally {
      state.scanning = false;
      $('scan-button').disabled = false;
      $('scan-cancel').disabled = true;
      $('block-table').removeAttribute('aria-busy');
    }
    const result = ask('web_scan_blocks', [], []);
    state.blocks = result.blocks;
    state.shownRows = 0;
    $('block-rows').textContent = '';
    showMoreRows();
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    const summary = (result.complete ? '' : 'Stopped early: ') + state.blocks.length +
      (state.blocks.length === 1 ? ' block' : ' blocks') + ' of ' + result.min_size +
      ' or more unpacked bytes' + (result.complete ? '' : ' so far') + ' (' + seconds + ' s)';
    $('scan-summary').textContent = summary;
    say(summary + '.');
    drawMap();
  }

  // The whole image, a row a bank, with the blocks listed, as
  // varkestrolium_c map draws it.
  function drawMap() {
    const canvas = $('map-canvas');
    $('map-box').hidden = false;
    let map;
    try {
      map = ask('web_map', [], []);
    } catch (error) {
      canvas.width = 1; canvas.height = 1;
      $('map-caption').textContent = 'No map: ' + error.message + '.';
      return;
    }
    canvas.width = map.width;
    canvas.height = map.height;
    const start = engine._web_map_pixels();
    const pixels = engine.HEAPU8.subarray(start, start + map.width * map.height);
    const picture = new ImageData(map.width, map.height);
    const rgba = picture.data;
    for (let i = 0; i < pixels.length; i++) {
      const c = map.colours[pixels[i]];
      rgba[4 * i] = c >> 16; rgba[4 * i + 1] = (c >> 8) & 255; rgba[4 * i + 2] = c & 255; rgba[4 * i + 3] = 255;
    }
    canvas.getContext('2d').putImageData(picture, 0, 0);
    $('map-caption').textContent = 'Map of the image: ' + map.banks + (map.banks === 1 ? ' bank' : ' banks') +
      ' (' + map.scale + '). Click a block on it to open the block.';
  }

  // Opens the block that the map shows at the clicked pixel.
  function openFromMap(event) {
    const canvas = $('map-canvas');
    const box = canvas.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * canvas.width / box.width);
    const y = Math.floor((event.clientY - box.top) * canvas.height / box.height);
    const hit = ask('web_map_block_at', ['number', 'number'], [x, y]);
    if (hit.offset !== null) showBlock(hit.offset, true);
  }

  function showMoreRows() {
    const body = $('block-rows');
    const end = Math.min(state.blocks.length, state.shownRows + 2000);
    const rows = document.createDocumentFragment();
    for (let i = state.shownRows; i < end; i++) {
      const b = state.blocks[i];
      const row = document.createElement('tr');
      row.dataset.offset = b.offset;
      const cells = [null, b.snes_address || '', grouped(b.token_count), grouped(b.packed_size),
        grouped(b.unpacked_size), (100 * b.packed_size / b.unpacked_size).toFixed(1) + '%',
        hex(b.next_free_byte), b.content];
      cells.forEach((text, column) => {
        const cell = document.createElement('td');
        if (column === 0) {
          const button = document.createElement('button');
          button.type = 'button';
          button.textContent = hex(b.offset);
          button.setAttribute('aria-label', 'Show the block at ' + hex(b.offset));
          cell.append(button);
        } else {
          cell.textContent = text;
          if (column === 1 || column === 6) cell.className = 'mono';
        }
        row.append(cell);
      });
      rows.append(row);
    }
    body.append(rows);
    state.shownRows = end;
    $('more-rows').hidden = end >= state.blocks.length;
    markSelectedRow();
  }

  function markSelectedRow() {
    for (const row of $('block-rows').children)
      row.classList.toggle('selected', !!state.block && Number(row.dataset.offset) === state.block.offset);
  }

  // --- one block -------------------------------------------------------------

  function showBlock(offset, focus) {
    state.pending = null;
    $('replace-result').hidden = true;
    $('replace-done').hidden = true;
    $('replace-file').value = '';
    let facts;
    try {
      facts = ask('web_block', ['number'], [offset]);
    } catch (error) {
      state.block = null;
      $('block-section').hidden = true;
      markSelectedRow();
      throw error;
    }
    state.block = facts;
    state.decoded = taken(engine._web_decoded(), engine._web_decoded_size());
    state.trace = null;
    const add = factList('block-facts');
    add('At', facts.where);
    add('Tokens', grouped(facts.token_count));
    add('Packed', bytesText(facts.packed_size));
    add('Unpacked', bytesText(facts.unpacked_size) +
      (facts.unpacked_size ? ' (ratio ' + (100 * facts.packed_size / facts.unpacked_size).toFixed(1) + '%)' : ''));
    add('Last byte', facts.last_where);
    add('Next free', facts.next_free_where);
    add('Content', facts.content || 'nothing obvious');
    add('Written by a compressor?', facts.compressor_could_write
      ? 'could be' : 'no: ' + facts.doubt);
    $('block-section').hidden = false;
    $('block-heading').textContent = 'Block at ' + facts.where;
    markSelectedRow();
    showHex();
    showText();
    drawTiles();
    const selected = document.querySelector('[role="tab"][aria-selected="true"]');
    if (selected && selected.id === 'tab-trace') showTrace();
    say('Block at ' + facts.where + ': ' + bytesText(facts.packed_size) + ' packed, ' +
      bytesText(facts.unpacked_size) + ' unpacked.');
    if (focus) $('block-heading').scrollIntoView({ block: 'start' });
  }

  function showHex() {
    const bytes = state.decoded;
    const digits = '0123456789abcdef';
    hexView.show(Math.ceil(bytes.length / 16), (line) => {
      const at = line * 16;
      let text = at.toString(16).padStart(5, '0') + '  ';
      let chars = '';
      for (let i = 0; i < 16; i++) {
        if (at + i < bytes.length) {
          const b = bytes[at + i];
          text += digits[b >> 4] + digits[b & 15] + ' ';
          chars += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '·';
        } else {
          text += '   ';
        }
        if (i === 7) text += ' ';
      }
      return text + ' ' + chars;
    });
  }

  function showText() {
    const encoding = $('text-encoding').value;
    const throughTable = encoding === 'table';
    $('text-view').hidden = throughTable;
    $('table-text-box').hidden = !throughTable;
    if (throughTable) return showTableText();
    const bytes = state.decoded;
    let text;
    if (encoding === 'ascii') {
      const chars = new Array(bytes.length);
      for (let i = 0; i < bytes.length; i++) {
        const b = bytes[i];
        chars[i] = b === 10 || (b >= 0x20 && b < 0x7f) ? String.fromCharCode(b) : '·';
      }
      text = chars.join('');
    } else {
      text = new TextDecoder(encoding).decode(bytes);
    }
    $('text-view').textContent = text;
  }

  // --- text through a table file ----------------------------------------------

  async function loadTable(file) {
    const bytes = await readFile(file, 'file');
    const read = ask('web_table', ['number', 'number'], [give(bytes), bytes.length]);
    const list = $('table-messages');
    list.textContent = '';
    for (const [kind, messages] of [['bad', read.errors], ['warn', read.warnings]])
      for (const message of messages) {
        const item = document.createElement('li');
        item.className = kind;
        item.textContent = file.name + ': ' + message;
        list.append(item);
      }
    list.hidden = !list.children.length;
    const count = (n, one, many) => grouped(n) + ' ' + (n === 1 ? one : many || one + 's');
    if (read.errors.length) {
      state.table = null;
      $('table-facts').textContent = file.name + ' is refused: ' + count(read.errors.length, 'error') +
        ' (below); no table is loaded';
    } else {
      state.table = { name: file.name };
      $('table-facts').textContent = file.name + ': ' + count(read.tables, 'table') + ', ' +
        count(read.entries, 'entry', 'entries') +
        (read.warnings.length ? ', ' + count(read.warnings.length, 'warning') + ' (below)' : '');
    }
    $('text-encoding').value = 'table';
    if (state.block) showText();
    say($('table-facts').textContent + '.');
  }

  // The block's bytes through the table, as the text codec writes them.
  function showTableText() {
    const area = $('table-text');
    $('text-encoded').textContent = '';
    area.disabled = !state.table || !state.block;
    $('text-encode').disabled = area.disabled;
    $('text-replace').disabled = area.disabled;
    if (area.disabled) {
      area.value = '';
      $('table-text-facts').textContent = 'Load a table file (.tbl) to read the block through it.';
      return;
    }
    const decoded = ask('web_text_decode', [], []);
    area.value = decoded.text;
    $('table-text-facts').textContent = bytesText(state.decoded.length) + ' through ' + state.table.name + ': ' +
      grouped(decoded.strings) + (decoded.strings === 1 ? ' string' : ' strings') +
      (!decoded.marked ? ''
        : decoded.strings === 1 ? ', written with <|> or <$XX> marks so that it encodes back to its bytes'
        : ', ' + grouped(decoded.marked) + ' of them written with <|> or <$XX> marks so that they encode back to their bytes') +
      '. Edit the text, then encode it or replace the block with it.';
  }

  // Encodes the text as it stands: the engine's answer, shown under it; the
  // bytes wait in the output buffer.
  function encodeText() {
    const area = $('table-text');
    const bytes = new TextEncoder().encode(area.value);
    const encoded = JSON.parse(engine.ccall('web_text_encode', 'string', ['number', 'number'], [give(bytes), bytes.length]));
    const shown = $('text-encoded');
    shown.className = 'verdict ' + (encoded.error ? 'bad' : 'good');
    if (encoded.error) {
      shown.textContent = encoded.error;
      selectCharacter(area, encoded.line, encoded.column);
      say('The text cannot be encoded: ' + encoded.error + '.');
      return encoded;
    }
    let text = 'Encodes to ' + bytesText(encoded.size) + (encoded.same_bytes
      ? ': unchanged, exactly the bytes the block decodes to'
      : ', changed: the block decodes to ' + bytesText(state.decoded.length));
    text += encoded.greedy_size === null
      ? '; greedy longest match cannot write this text'
      : '; ' + bytesText(encoded.saved) + ' saved against greedy longest match (' + bytesText(encoded.greedy_size) + ')';
    shown.textContent = text + '.';
    say(shown.textContent);
    return encoded;
  }

  // Selects the character at `line` and `column` (1-based, counted in
  // characters) of the text area.
  function selectCharacter(area, line, column) {
    const text = area.value;
    let at = 0;
    for (let l = 1; l < line && at >= 0; l++) at = text.indexOf('\n', at) + 1 || -1;
    if (at < 0) return;
    for (let c = 1; c < column && at < text.length; c++) at += text.codePointAt(at) > 0xffff ? 2 : 1;
    const end = at + (text.codePointAt(at) > 0xffff ? 2 : 1);
    area.focus();
    area.setSelectionRange(at, Math.min(end, text.length));
  }

  // Encodes the text and loads its bytes for the block as a replacement file
  // is loaded: the Replace tab then asks the edit engine what to do.
  function replaceWithText() {
    const encoded = encodeText();
    if (encoded.error) return;
    const bytes = output();
    $('replace-done').hidden = true;
    $('replace-file').value = '';
    state.pending = null;
    const name = 'the text through ' + state.table.name;
    const loaded = ask('web_replacement', ['number', 'number', 'string', 'number', 'number', 'number'],
      [give(bytes), bytes.length, name, 0, 0, 0]);
    state.pending = loaded;
    showReplacement(loaded, name, 'encoded');
    selectTab($('tab-replace'), false);
    planReplacement();
  }

  function buildTrace() {
    if (state.trace) return state.trace;
    ask('web_trace', [], []);
    const bytes = output();
    let count = 1;
    for (let i = 0; i < bytes.length; i++) if (bytes[i] === 10) count++;
    const starts = new Uint32Array(count + 1);
    let n = 1;
    for (let i = 0; i < bytes.length; i++) if (bytes[i] === 10) starts[n++] = i + 1;
    starts[count] = bytes.length + 1;
    state.trace = { bytes, starts, lines: count };
    return state.trace;
  }

  function showTrace() {
    const trace = buildTrace();
    const latin1 = new TextDecoder('latin1');
    traceView.show(trace.lines, (line) =>
      latin1.decode(trace.bytes.subarray(trace.starts[line], Math.max(trace.starts[line], trace.starts[line + 1] - 1))));
    $('trace-facts').textContent = bytesText(trace.bytes.length) + ', ' + grouped(trace.lines) +
      ' lines: exactly what varkestrolium_d prints for this block';
  }

  // --- tiles -------------------------------------------------------------------

  function tileSettings() {
    const width = Number($('tile-width').value);
    const pad = Number($('tile-pad').value);
    if (!Number.isInteger(width) || width < 1 || width > 512) throw new Error('tiles a row: a whole number from 1 to 512');
    if (!Number.isInteger(pad) || pad < 0 || pad > 255) throw new Error('the pad index is a whole number from 0 to 255');
    return { format: Number($('tile-bpp').value), width, pad, transparent: $('tile-transparent').checked };
  }

  function drawTiles() {
    const canvas = $('tile-canvas');
    let facts;
    try {
      const s = tileSettings();
      facts = ask('web_tiles', ['number', 'number', 'number'], [s.format, s.width, s.pad]);
      facts.transparent = s.transparent;
    } catch (error) {
      $('tile-facts').textContent = error.message;
      canvas.width = 1; canvas.height = 1;
      state.tiles = null;
      return;
    }
    state.tiles = facts;
    canvas.width = facts.width;
    canvas.height = facts.height;
    const pixels = engine.HEAPU8.subarray(engine._web_pixels(), engine._web_pixels() + facts.width * facts.height);
    const picture = new ImageData(facts.width, facts.height);
    const rgba = picture.data;
    const colours = facts.colours;
    const blockTiles = facts.whole_tiles + (facts.remainder ? 1 : 0);
    const tilesPerRow = facts.width / 8;
    for (let i = 0; i < pixels.length; i++) {
      const c = colours[pixels[i]] || 0;
      const x = i % facts.width, y = Math.floor(i / facts.width);
      const tile = Math.floor(y / 8) * tilesPerRow + Math.floor(x / 8);
      rgba[4 * i] = c >> 16; rgba[4 * i + 1] = (c >> 8) & 255; rgba[4 * i + 2] = c & 255;
      rgba[4 * i + 3] = facts.transparent && tile >= blockTiles ? 0 : 255;
    }
    canvas.getContext('2d').putImageData(picture, 0, 0);
    zoomTiles();
    let text = facts.width + ' × ' + facts.height + ' pixels: ' + grouped(facts.whole_tiles) + ' tiles of ' +
      facts.format + ' (' + facts.bytes_per_tile + ' bytes each)';
    if (facts.remainder) text += ', and a last tile of only ' + bytesText(facts.remainder) + ' (the block is not a whole number of tiles; its missing bytes show as 0)';
    if (facts.padding_tiles) text += '; ' + grouped(facts.padding_tiles) + ' pad tiles fill the last row';
    $('tile-facts').textContent = text + '. Palette: ' + facts.palette + '.';
    $('palette-name').textContent = facts.palette;
  }

  function zoomTiles() {
    const canvas = $('tile-canvas');
    const zoom = Number($('tile-zoom').value);
    canvas.style.width = canvas.width * zoom + 'px';
    canvas.style.height = canvas.height * zoom + 'px';
  }

  async function exportPng() {
    const s = tileSettings();
    ask('web_export_png', ['number', 'number', 'number', 'number'], [s.format, s.width, s.pad, s.transparent ? 1 : 0]);
    const png = await compressedPng(output());
    download(png, blockFileName('.png'), 'image/png');
    say('Downloaded ' + blockFileName('.png') + ' (' + bytesText(png.length) + ').');
  }

  async function choosePaletteFile(file) {
    let bytes = await readFile(file, 'palette');
    if (pngSignature.every((b, i) => bytes[i] === b)) bytes = await storedPng(bytes, 'palette');
    ask('web_palette_file', ['number', 'number', 'string'], [give(bytes), bytes.length, file.name]);
    drawTiles();
  }

  function usePaletteAt() {
    ask('web_palette_at', ['string', 'number'], [$('palette-address').value.trim(), Number($('tile-bpp').value)]);
    drawTiles();
  }

  function choosePaletteKind() {
    const kind = $('palette-kind').value;
    $('palette-file-box').hidden = kind !== 'file';
    $('palette-address-box').hidden = kind !== 'image';
    if (kind === 'grey') {
      ask('web_palette_grey', [], []);
      if (state.block) drawTiles();
    }
  }

  // --- replacing ----------------------------------------------------------------

  async function loadReplacement(file) {
    if (!state.block) throw new Error('select a block first');
    $('replace-result').hidden = true;
    $('replace-done').hidden = true;
    state.pending = null;
    let bytes = await readFile(file, 'picture');
    const isPng = pngSignature.every((b, i) => bytes[i] === b);
    if (isPng) {
      try {
        bytes = await storedPng(bytes, 'picture');
      } catch (error) {
        throw new Error(file.name + ': ' + error.message);
      }
    }
    say('Packing ' + file.name + '…');
    const loaded = ask('web_replacement', ['number', 'number', 'string', 'number', 'number', 'number'],
      [give(bytes), bytes.length, file.name, isPng ? 1 : 0, Number($('tile-bpp').value), $('replace-whole').checked ? 1 : 0]);
    state.pending = loaded;
    showReplacement(loaded, file.name);
    planReplacement();
  }

  // The facts of the loaded bytes and the choices they allow: every free run
  // and every pointer the engines list, none left out.
  function showReplacement(loaded, name, how) {
    const add = factList('replace-facts');
    add('Input', name + ', ' + (how || loaded.how) + ': ' + bytesText(loaded.input_size));
    if (loaded.same_bytes) add('Unchanged', 'the input is what the block already decodes to');
    add('New block', bytesText(loaded.block_size));
    add('At', loaded.where);

    $('replace-in-place').checked = true;
    $('replace-to').value = '';
    const runs = $('replace-run');
    runs.textContent = '';
    for (const r of loaded.room) {
      const option = document.createElement('option');
      option.value = hex(r.offset);
      option.textContent = r.where + ': ' + bytesText(r.size) + ' of ' + (r.value ? 'FF' : '00') +
        (r.crosses_bank ? ' (crosses a bank)' : '');
      if (r.crosses_bank) option.className = 'crosses';
      runs.append(option);
    }
    const n = loaded.room.length;
    $('replace-run-count').textContent = (n ? grouped(n) : 'No') + (n === 1 ? ' run' : ' runs') +
      ' of 00 or FF large enough for the new block, largest first (as varkestrolium_c free lists them)';
    $('replace-to-run').disabled = n === 0;
    runs.disabled = n === 0;

    // As varkestrolium_c pointers sums them up.
    $('replace-pointer-counts').textContent = loaded.pointers.counts + '; ' + loaded.pointers.likely;
    const list = $('replace-pointers');
    list.textContent = '';
    for (const p of loaded.pointers.places) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = p.kind + '@' + hex(p.offset);
      label.append(box, ' ' + p.where + ': ' + p.words + ' ' + p.value + (p.likely ? '' : ' (perhaps other data)'));
      if (!p.likely) label.className = 'unlikely';
      list.append(label);
    }
    list.hidden = loaded.pointers.places.length === 0;
    $('replace-pad').value = '-1';
    $('replace-checksum').checked = true;
    $('replace-force').checked = false;
    $('replace-overwrite').value = '';
    $('replace-result').hidden = false;
  }

  // The choices as web_plan takes them: to, pad, repoint, force, checksum, overwrite.
  function replaceChoices() {
    const move = document.querySelector('input[name="replace-move"]:checked').value;
    const to = move === 'run' ? $('replace-run').value : move === 'address' ? $('replace-to').value.trim() : '';
    const repoint = to ? [...$('replace-pointers').querySelectorAll('input:checked')].map((b) => b.value).join(',') : '';
    return [to, Number($('replace-pad').value), repoint, $('replace-force').checked ? 1 : 0,
      $('replace-checksum').checked ? 1 : 0, $('replace-overwrite').value.replace(/\s+/g, '')];
  }
  const planTypes = ['string', 'number', 'string', 'number', 'number', 'string', 'number'];

  // Asks the edit engine what the choices would do, and shows its words:
  // its refusal, or its report.
  function planReplacement() {
    if (!state.pending) return;
    const move = document.querySelector('input[name="replace-move"]:checked').value;
    if (move === 'run' && !$('replace-run').value && $('replace-run').options.length)
      $('replace-run').selectedIndex = 0;
    $('replace-pointer-box').disabled = move === 'in-place';
    const answer = JSON.parse(engine.ccall('web_plan', 'string', planTypes, [...replaceChoices(), 0]));
    const verdict = $('replace-verdict');
    const report = $('replace-report');
    verdict.hidden = !answer.error;
    verdict.className = 'verdict bad';
    verdict.textContent = answer.error || '';
    report.hidden = !!answer.error;
    report.className = 'report good';
    report.textContent = answer.error ? '' : answer.report;
    $('replace-confirm').disabled = !!answer.error;
    say(answer.error ? 'Refused: see the Replace tab.' : 'Ready to write: see the report in the Replace tab.');
  }

  async function confirmReplacement() {
    if (!state.pending) throw new Error('load the edited bytes first');
    const done = ask('web_plan', planTypes, [...replaceChoices(), 1]);
    state.pending = null;
    const image = output();
    const imageName = baseName() + '-edited' + extension();
    download(image, imageName);
    ask('web_bps', [], []);
    const patch = output();
    const patchName = baseName() + '.bps';
    download(patch, patchName);
    $('replace-result').hidden = true;
    $('replace-file').value = '';
    showLayout();
    showBlock(done.written, false);
    const report = $('replace-done');
    report.textContent = done.report;
    report.className = 'report good';
    report.hidden = false;
    const wrote = 'Wrote the block at ' + done.where + ' (report in the Replace tab). Downloaded ' + imageName +
      ' and ' + patchName + ' (' + bytesText(patch.length) + '). The opened file is unchanged';
    say(wrote + '.');
    await scan();
    say(wrote + '; the list shows the edited image.');
  }

  // --- tabs ----------------------------------------------------------------------

  function selectTab(tab, focus) {
    const tabs = [...document.querySelectorAll('[role="tab"]')];
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute('aria-selected', on ? 'true' : 'false');
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute('aria-controls')).hidden = !on;
    }
    if (focus) tab.focus();
    if (tab.id === 'tab-trace' && state.block) guarded(async () => showTrace());
    if (tab.id === 'tab-hex') hexView.layout();
  }

  function setUpTabs() {
    const tabs = [...document.querySelectorAll('[role="tab"]')];
    for (const tab of tabs) {
      tab.addEventListener('click', () => selectTab(tab, false));
      tab.addEventListener('keydown', (event) => {
        const i = tabs.indexOf(tab);
        const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[event.key];
        if (to === undefined) return;
        event.preventDefault();
        selectTab(tabs[(to + tabs.length) % tabs.length], true);
      });
    }
  }

  // --- wiring ------------------------------------------------------------------------

  function setUp() {
    hexView = lineView($('hex-view'));
    traceView = lineView($('trace-view'));
    setUpTabs();
    const on = (id, event, work) => $(id).addEventListener(event, (e) => guarded(() => work(e)));
    on('image-file', 'change', async (e) => { if (e.target.files[0]) await openImage(e.target.files[0]); });
    on('map-choice', 'change', changeLayout);
    on('copier-choice', 'change', changeLayout);
    on('scan-form', 'submit', async (e) => { e.preventDefault(); await scan(); });
    on('scan-cancel', 'click', async () => { state.stopScan = true; });
    on('more-rows', 'click', async () => showMoreRows());
    on('block-rows', 'click', async (e) => {
      const row = e.target.closest('tr');
      if (row) showBlock(Number(row.dataset.offset), true);
    });
    on('map-canvas', 'click', async (e) => openFromMap(e));
    on('address-form', 'submit', async (e) => {
      e.preventDefault();
      const place = ask('web_resolve', ['string'], [$('address').value.trim()]);
      showBlock(place.offset, true);
    });
    on('export-bin', 'click', async () => {
      download(state.decoded, blockFileName('.bin'));
      say('Downloaded ' + blockFileName('.bin') + ' (' + bytesText(state.decoded.length) + ').');
    });
    on('export-trace', 'click', async () => {
      const trace = buildTrace();
      download(trace.bytes, blockFileName('.trace'), 'text/plain');
      say('Downloaded ' + blockFileName('.trace') + ' (' + bytesText(trace.bytes.length) + ').');
    });
    on('text-encoding', 'change', async () => showText());
    on('table-file', 'change', async (e) => { if (e.target.files[0]) await loadTable(e.target.files[0]); });
    on('text-encode', 'click', async () => encodeText());
    on('text-replace', 'click', async () => replaceWithText());
    on('table-text', 'input', async () => { $('text-encoded').textContent = ''; });
    for (const id of ['tile-width', 'tile-pad', 'tile-transparent'])
      on(id, 'change', async () => drawTiles());
    // Colours read from the image depend on how many the format uses.
    on('tile-bpp', 'change', async () => {
      if ($('palette-kind').value === 'image' && $('palette-address').value.trim()) usePaletteAt();
      else drawTiles();
    });
    on('tile-zoom', 'change', async () => zoomTiles());
    on('export-png', 'click', exportPng);
    on('palette-kind', 'change', async () => choosePaletteKind());
    on('palette-file', 'change', async (e) => { if (e.target.files[0]) await choosePaletteFile(e.target.files[0]); });
    on('palette-address-go', 'click', async () => usePaletteAt());
    on('palette-address', 'keydown', async (e) => { if (e.key === 'Enter') usePaletteAt(); });
    on('replace-file', 'change', async (e) => { if (e.target.files[0]) await loadReplacement(e.target.files[0]); });
    on('replace-confirm', 'click', confirmReplacement);
    for (const id of ['replace-in-place', 'replace-to-run', 'replace-to-address', 'replace-pad',
      'replace-checksum', 'replace-force', 'replace-pointers', 'replace-overwrite'])
      on(id, 'change', async () => planReplacement());
    on('replace-run', 'change', async () => { $('replace-to-run').checked = true; planReplacement(); });
    on('replace-to', 'change', async () => { $('replace-to-address').checked = true; planReplacement(); });
    on('replace-to', 'keydown', async (e) => { if (e.key === 'Enter') { $('replace-to-address').checked = true; planReplacement(); } });

    // Drag and drop anywhere on the page.
    let depth = 0;
    document.addEventListener('dragenter', (e) => { e.preventDefault(); depth++; document.body.classList.add('dragging'); });
    document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; document.body.classList.remove('dragging'); } });
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      depth = 0;
      document.body.classList.remove('dragging');
      const file = e.dataTransfer && e.dataTransfer.files[0];
      if (file) guarded(() => openImage(file));
    });
  }

  // The engines' script beside the page: the build with WebAssembly's SIMD
  // where the browser has it (Chrome 91, Firefox 89, Safari 16.4 and
  // later), else the plain one; the same engines, which give the same bytes.
  // The probe is a module whose one function returns i8x16.splat(0).
  const simdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
    10, 8, 1, 6, 0, 65, 0, 253, 15, 11]);
  function enginesScript() {
    try {
      return WebAssembly.validate(simdProbe) ? 'varkestrolium-simd.js' : 'varkestrolium.js';
    } catch (error) {
      return 'varkestrolium.js';
    }
  }
  function loadEngines() {
    const name = enginesScript();
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = name;
      script.onload = () => (typeof VarkestroliumModule === 'function' ? resolve(name) : reject(name));
      script.onerror = () => reject(name);
      document.head.append(script);
    });
  }

  loadEngines().then((name) => {
    setUp();
    document.body.dataset.engines = name;
    VarkestroliumModule().then((module) => {
      engine = module;
      document.body.dataset.ready = 'true';
      say('Ready: open an image.');
    }, (error) => problem('The engines could not start: ' + plainError(error)));
  }, (name) => problem(name + ' is missing beside this page: build it with "make web".'));
})();
