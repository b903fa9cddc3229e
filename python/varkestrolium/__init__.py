"""Decode, trace, compress and find varkestrolium blocks, convert SNES
addresses, and read and write script text through a game's character table
(Table): the C library (libvarkestrolium) for Python scripts.

Every call takes any bytes-like object (bytes, bytearray, memoryview, mmap).
What the library refuses, and an argument out of its range, raises
varkestrolium.Error (a ValueError whose `status` and `name` say which
refusal it is); an argument of the wrong type raises a TypeError naming it
and its type.  An exception that a trace or progress callable raises comes
through as it is.
"""
from ._varkestrolium import (
    DEFAULT_MIN_SIZE,
    DEFAULT_SCAN_RULES,
    EVIDENCE_COMPRESSES,
    EVIDENCE_ENOUGH_TOKENS,
    EVIDENCE_NO_WASTED_TOKENS,
    EVIDENCE_NOT_INSIDE,
    EVIDENCE_SPARE_FLAGS_CLEAR,
    MAX_BLOCK_SIZE,
    MAX_DECODED_SIZE,
    BlockInfo,
    Error,
    FoundBlock,
    Table,
    __version__,
    block_info,
    compress,
    decompress,
    detect_mapping,
    file_to_snes,
    insert,
    parse_address,
    scan,
    snes_to_file,
)

__all__ = [
    "DEFAULT_MIN_SIZE",
    "DEFAULT_SCAN_RULES",
    "EVIDENCE_COMPRESSES",
    "EVIDENCE_ENOUGH_TOKENS",
    "EVIDENCE_NO_WASTED_TOKENS",
    "EVIDENCE_NOT_INSIDE",
    "EVIDENCE_SPARE_FLAGS_CLEAR",
    "MAX_BLOCK_SIZE",
    "MAX_DECODED_SIZE",
    "BlockInfo",
    "Error",
    "FoundBlock",
    "Table",
    "block_info",
    "compress",
    "decompress",
    "detect_mapping",
    "file_to_snes",
    "insert",
    "parse_address",
    "scan",
    "snes_to_file",
]
