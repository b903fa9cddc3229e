// Builds the test image: a 256 KiB LoROM image with a 512-byte copier
// header and a valid internal header, holding blocks packed by
// varkestrolium_c: text, 4bpp tiles, a block of random bytes (all literals,
// a trace of over 2 MB), a short text to replace with another block right
// after it (so that the short one cannot grow in place), a pointer to it, a
// large run of FF as free space and smaller runs of 00, one across a bank.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const romSize = 0x40000;
const copierSize = 512;
const headerAt = 0x7fc0;  // LoROM internal header

// Where each block's header lies in the ROM (file offset: + copierSize).
const places = { text: 0x1000, tiles: 0x3000, random: 0x8000, short: 0x1c000 };
const freeRun = { at: 0x30000, size: 0x4000 };
// Smaller runs of 00: 0x400 to 0x6C0 bytes, the last across the bank
// boundary at 0x28000.
const smallRuns = Array.from({ length: 12 }, (_, i) => ({ at: 0x21000 + i * 0x800, size: 0x400 + i * 0x40 }))
  .concat([{ at: 0x27e00, size: 0x400 }]);
const pointerAt = 0x7f00;

// A small deterministic generator, so that every run builds the same image.
function generator(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

function textBytes(words, seed) {
  const next = generator(seed);
  const vocabulary = ['the', 'sword', 'of', 'light', 'lies', 'beyond', 'river', 'castle', 'king', 'said',
    'you', 'must', 'find', 'three', 'crystals', 'before', 'night', 'falls', 'on', 'kingdom'];
  const out = [];
  for (let i = 0; i < words; i++) {
    out.push(vocabulary[next() % vocabulary.length]);
    if (i % 12 === 11) out.push('.\n');
  }
  return Buffer.from(out.join(' ') + '\n', 'latin1');
}

// 4bpp tiles: each of 64 tiles a diagonal gradient of its own phase, so that
// every index 0-15 shows up and no two neighbouring tiles are alike.
function tileBytes() {
  const tiles = 64;
  const out = Buffer.alloc(tiles * 32);
  for (let t = 0; t < tiles; t++)
    for (let y = 0; y < 8; y++)
      for (let x = 0; x < 8; x++) {
        const index = (x + y + t) & 15;
        for (let plane = 0; plane < 4; plane++) {
          const at = t * 32 + 16 * (plane >> 1) + 2 * y + (plane & 1);
          if (index >> plane & 1) out[at] |= 0x80 >> x;
        }
      }
  return out;
}

function randomBytes(size, seed) {
  const next = generator(seed);
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i++) out[i] = next() & 0xff;
  return out;
}

function pack(tool, input, dir, name) {
  const source = path.join(dir, name + '.bin');
  const block = path.join(dir, name + '.blk');
  fs.writeFileSync(source, input);
  execFileSync(tool, ['pack', '-f', source, block]);
  return fs.readFileSync(block);
}

function checksum(rom) {
  let sum = 0;
  for (const b of rom) sum = (sum + b) & 0xffff;
  return sum;
}

// Writes the image and its block sources into `dir`; returns what a test
// needs to know about them.
function buildImage(companion, dir) {
  const sources = {
    text: textBytes(700, 1),
    tiles: tileBytes(),
    random: randomBytes(58000, 7),
    short: textBytes(60, 3),
    next: textBytes(80, 5),
  };
  const rom = Buffer.alloc(romSize);
  const filler = generator(99);
  for (let i = 0; i < romSize; i++) rom[i] = filler() & 0xff;
  rom.fill(0xff, freeRun.at, freeRun.at + freeRun.size);
  for (const run of smallRuns) rom.fill(0x00, run.at, run.at + run.size);
  const blocks = {};
  for (const name of Object.keys(sources)) {
    const block = pack(companion, sources[name], dir, name);
    // The next block starts where the short one ends.
    const at = name === 'next' ? blocks.short.offset - copierSize + blocks.short.size : places[name];
    block.copy(rom, at);
    blocks[name] = { offset: copierSize + at, size: block.length, decoded: sources[name] };
  }
  // A 24-bit pointer to the short block ($03:C000), as a game keeps one.
  rom.set([0x00, 0xc0, 0x03], pointerAt);
  // Internal header: title, LoROM, 256 KiB, North America, reset at $8000.
  rom.fill(0x20, headerAt, headerAt + 21);
  rom.write('VARKESTROLIUM WEBTEST', headerAt, 'latin1');
  rom[headerAt + 0x15] = 0x20;
  rom[headerAt + 0x16] = 0x00;
  rom[headerAt + 0x17] = 8;
  rom[headerAt + 0x19] = 0x01;
  rom.writeUInt16LE(0x8000, headerAt + 0x3c);
  rom.writeUInt16LE(0xffff, headerAt + 0x1c);
  rom.writeUInt16LE(0x0000, headerAt + 0x1e);
  const sum = checksum(rom);
  rom.writeUInt16LE(sum ^ 0xffff, headerAt + 0x1c);
  rom.writeUInt16LE(sum, headerAt + 0x1e);

  const image = Buffer.concat([Buffer.alloc(copierSize), rom]);
  const file = path.join(dir, 'webtest.smc');
  fs.writeFileSync(file, image);
  return { file, image, blocks, freeRun: { offset: copierSize + freeRun.at, size: freeRun.size },
    pointer: copierSize + pointerAt, header: copierSize + headerAt };
}

module.exports = { buildImage, textBytes, randomBytes };
