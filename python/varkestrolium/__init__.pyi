# Types of the varkestrolium package (its names come from the compiled
# varkestrolium._varkestrolium); tests/python checks them against it.
from types import SimpleNamespace
from typing import Callable, Iterable, List, Literal, Optional, Tuple, Union

from _typeshed import ReadableBuffer

__version__: str

MAX_DECODED_SIZE: int
MAX_BLOCK_SIZE: int
DEFAULT_MIN_SIZE: int
DEFAULT_SCAN_RULES: int
EVIDENCE_SPARE_FLAGS_CLEAR: int
EVIDENCE_NO_WASTED_TOKENS: int
EVIDENCE_ENOUGH_TOKENS: int
EVIDENCE_NOT_INSIDE: int
EVIDENCE_COMPRESSES: int

_MappingName = Literal["LoROM", "HiROM", "ExLoROM", "ExHiROM"]

class Error(ValueError):
    """A failure of the library; `status` and `name` say which."""

    status: int
    name: str

class BlockInfo:
    """What block_info() learns of a block without decoding it."""

    @property
    def token_count(self) -> int: ...
    @property
    def packed_size(self) -> int: ...
    @property
    def stream_size(self) -> int: ...
    @property
    def decoded_size(self) -> int: ...
    @property
    def reach_before_start(self) -> Optional[int]: ...
    @property
    def spare_flags_clear(self) -> bool: ...
    @property
    def compressor_could_write(self) -> bool: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class FoundBlock:
    """A block that scan() found."""

    @property
    def offset(self) -> int: ...
    @property
    def token_count(self) -> int: ...
    @property
    def packed_size(self) -> int: ...
    @property
    def decoded_size(self) -> int: ...
    @property
    def evidence(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def content(self) -> Literal["", "zeros", "fill", "text", "tiles", "tilemap"]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Table:
    """A game's character table, read from the text of a table file (.tbl)."""

    def __init__(self, text: Union[str, ReadableBuffer]) -> None: ...
    @property
    def warnings(self) -> List[str]: ...
    def decode(self, data: ReadableBuffer) -> str: ...
    def encode(self, text: str, greedy: bool = False) -> bytes: ...
    def encode_report(self, text: str) -> Tuple[bytes, int]: ...

def decompress(
    data: ReadableBuffer, offset: int = 0, trace: Optional[Callable[[bytes], object]] = None
) -> bytes: ...
def compress(data: ReadableBuffer) -> bytes: ...
def block_info(data: ReadableBuffer, offset: int = 0) -> BlockInfo: ...
def scan(
    data: ReadableBuffer,
    min_size: int = 32,
    rules: int = 15,
    start: int = 0,
    stop: Optional[int] = None,
    progress: Optional[Callable[[float], object]] = None,
) -> List[FoundBlock]: ...
def snes_to_file(
    address: Union[int, str],
    image: Optional[ReadableBuffer] = None,
    *,
    mapping: Optional[str] = None,
    copier_header: Optional[bool] = None,
    file_size: Optional[int] = None,
) -> int: ...
def file_to_snes(
    offset: int,
    image: Optional[ReadableBuffer] = None,
    *,
    mapping: Optional[str] = None,
    copier_header: Optional[bool] = None,
    file_size: Optional[int] = None,
) -> int: ...
def detect_mapping(image: ReadableBuffer, copier_header: Optional[bool] = None) -> Optional[_MappingName]: ...
def insert(
    image: ReadableBuffer,
    data: ReadableBuffer,
    address: Union[int, str],
    *,
    to: Union[int, str, None] = None,
    repoint: Iterable[Union[int, str]] = (),
    pad: Optional[int] = None,
    checksum: bool = True,
    expect: Optional[ReadableBuffer] = None,
    force: bool = False,
    overwrite: Iterable[Union[int, str]] = (),
) -> Tuple[bytes, SimpleNamespace]: ...
def parse_address(text: str) -> Tuple[Literal["file_offset", "snes"], int]: ...
