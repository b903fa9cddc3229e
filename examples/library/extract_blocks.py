#!/usr/bin/env python3
"""Extracts every block that scan finds in an image into files, then packs
each file back over its block in a copy of the image, checking every round
trip.

    extract_blocks.py IMAGE FOLDER [--all]

FOLDER receives block_<offset>.bin for each block and repacked_<IMAGE>,
the image with each block packed again.  A block whose new packing would
take more room than the old one is left as it was; one that overlaps the
block before it (only --all lists such) is not packed back.  --all lists blocks without the evidence that a compressor
wrote them (hand-made ones, say).
"""
import argparse
import pathlib
import sys

import varkestrolium


def extract(image, blocks, folder):
    """Writes each block's bytes to a file; returns (block, path) pairs."""
    extracted = []
    for block in blocks:
        path = folder / f"block_{block.offset:06x}.bin"
        path.write_bytes(varkestrolium.decompress(image, block.offset))
        extracted.append((block, path))
    return extracted


def pack_back(image, extracted):
    """The image with every file packed over its block, where it fits, and
    the blocks that the new image holds (all but those overlapping one
    before them)."""
    repacked = bytearray(image)
    held = []
    end_of_last = 0
    for block, path in extracted:
        data = path.read_bytes()
        packed = varkestrolium.compress(data)
        if varkestrolium.decompress(packed) != data:
            sys.exit(f"{path}: the packed block does not decode back")
        if block.offset < end_of_last:
            verdict = "not packed back: it overlaps the block before"
        else:
            held.append((block, path))
            end_of_last = block.end
            if len(packed) > block.packed_size:
                verdict = f"left as it was: {len(packed)} bytes packed, {block.packed_size} of room"
            else:
                repacked[block.offset:block.offset + len(packed)] = packed
                verdict = f"packed back in {len(packed)} bytes (was {block.packed_size})"
        print(f"{block.offset:#08x} {path.name}: {len(data)} bytes, {verdict}")
    return repacked, held


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", type=pathlib.Path)
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--all", action="store_true",
                        help="list blocks without the evidence that a compressor wrote them")
    args = parser.parse_args()

    image = args.image.read_bytes()
    args.folder.mkdir(parents=True, exist_ok=True)
    rules = 0 if args.all else varkestrolium.DEFAULT_SCAN_RULES
    extracted = extract(image, varkestrolium.scan(image, rules=rules), args.folder)
    repacked, held = pack_back(image, extracted)

    # Every block the new image holds, packed back or not, gives its file.
    for block, path in held:
        if varkestrolium.decompress(repacked, block.offset) != path.read_bytes():
            sys.exit(f"{block.offset:#x}: the repacked image does not give {path.name} back")
    out = args.folder / f"repacked_{args.image.name}"
    out.write_bytes(repacked)
    print(f"{len(extracted)} blocks extracted to {args.folder}, and packed back into {out}")


if __name__ == "__main__":
    main()
