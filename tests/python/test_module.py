"""The Python module against the library: results, bytes-like inputs,
exceptions carrying the library's messages, callbacks, threads."""
import array
import mmap
import os
import random
import threading

import pytest

import varkestrolium as vark

# Header, codebyte, tokens: "ABCABCABC", 25 "D", "EF".
WORKED_EXAMPLE = bytes.fromhex("0900974142430240440020000002450146")
WORKED_TEXT = b"ABCABCABC" + b"D" * 25 + b"EF"
WORKED_TRACE = (
    b"\nInput position = [   0]\tBytecode = [  97]"
    b"\nLITERAL = [41]\twrite_pos = [0]"
    b"\nLITERAL = [42]\twrite_pos = [1]"
    b"\nLITERAL = [43]\twrite_pos = [2]"
    b"\nLZ LZ1 : 2 LZ2 : 40 lz_len = 6 lz_off = 0\twrite_pos = [3]"
    b"\nLITERAL = [44]\twrite_pos = [9]"
    b"\nLZ LZ1 : 0 LZ2 : 20 lz_len = 4 lz_off = 9\twrite_pos = [a]"
    b"\nLZ LZ1 : 0 LZ2 : 0 LZ3:2 lz_len = 14 lz_off = d\twrite_pos = [e]"
    b"\nLITERAL = [45]\twrite_pos = [22]"
    b"\nInput position = [   d]\tBytecode = [   1]"
    b"\nLITERAL = [46]\twrite_pos = [23]"
)


def test_the_module_is_the_one_under_test():
    wanted = os.environ.get("VARK_MODULE_DIR")
    if wanted:
        assert os.path.dirname(os.path.abspath(vark.__file__)) == os.path.abspath(wanted)
    assert vark.__version__.count(".") == 2


@pytest.mark.parametrize("wrap", [
    bytes, bytearray, memoryview,
    lambda b: memoryview(b"xx" + b + b"yy")[2:-2],
    lambda b: array.array("B", b),
], ids=["bytes", "bytearray", "memoryview", "memoryview slice", "array"])
def test_every_bytes_like_input_decodes(wrap):
    assert vark.decompress(wrap(WORKED_EXAMPLE)) == WORKED_TEXT
    assert vark.block_info(wrap(WORKED_EXAMPLE)).decoded_size == 36
    assert vark.decompress(vark.compress(wrap(WORKED_TEXT))) == WORKED_TEXT


def test_an_mmap_decodes_at_an_offset(tmp_path):
    path = tmp_path / "image.bin"
    path.write_bytes(b"\xee" * 100 + WORKED_EXAMPLE + b"\x12\x34")
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as image:
        assert vark.decompress(image, 100) == WORKED_TEXT
        assert vark.decompress(image, offset=100) == WORKED_TEXT


def test_text_and_non_contiguous_views_are_refused():
    with pytest.raises(TypeError):
        vark.decompress("0900974142430240440020000002450146")
    with pytest.raises((BufferError, TypeError, ValueError)):
        vark.decompress(memoryview(WORKED_EXAMPLE * 2)[::2])


@pytest.mark.parametrize("data, offset, name", [
    (b"", 0, "VARK_ERROR_NO_HEADER"),
    (b"\x01", 0, "VARK_ERROR_NO_HEADER"),
    (WORKED_EXAMPLE, 16, "VARK_ERROR_NO_HEADER"),
    (WORKED_EXAMPLE, 2**62, "VARK_ERROR_NO_HEADER"),
    (b"\x01\x00", 0, "VARK_ERROR_CUT_SHORT"),
    (WORKED_EXAMPLE[:-1], 0, "VARK_ERROR_CUT_SHORT"),
])
def test_what_is_no_block_raises_the_librarys_error(data, offset, name):
    for call in (vark.decompress, vark.block_info):
        with pytest.raises(vark.Error) as raised:
            call(data, offset)
        assert raised.value.name == name
        assert isinstance(raised.value, ValueError)
        assert isinstance(raised.value.status, int) and raised.value.status > 0
        assert f"no block at {offset:#X}".replace("0X", "0x") in str(raised.value)


def test_the_message_is_the_librarys():
    with pytest.raises(vark.Error, match="the block's stream runs past the end of the data"):
        vark.decompress(b"\x01\x00")


def test_a_negative_offset_is_refused():
    with pytest.raises(vark.Error) as raised:
        vark.decompress(WORKED_EXAMPLE, -1)
    assert raised.value.name == "VARK_ERROR_BAD_ARGUMENT"


# A 2 MiB image: a message holding its repr would take millions of characters.
LARGE_IMAGE = bytes(2 * 1024 * 1024)


@pytest.mark.parametrize("call, words", [
    (lambda i: vark.decompress(i, -1), "offset must be 0 or more"),
    (lambda i: vark.block_info(i, 2**64), "offset must be 0xFFFFFFFFFFFFFFFF or less"),
    (lambda i: vark.file_to_snes(-2**70, i), "offset must be 0 or more"),
    (lambda i: vark.scan(i, min_size=-1), "min_size must be 0 or more"),
    (lambda i: vark.scan(i, min_size=2**32), "min_size must be 0xFFFFFFFF or less"),
    (lambda i: vark.scan(i, rules=-1), "rules must be 0 or more"),
    (lambda i: vark.scan(i, rules=0x100), "cannot scan with rules=0x100"),
    (lambda i: vark.scan(i, stop=-1), "stop must be 0 or more"),
    (lambda i: vark.snes_to_file(2**24, i), "address must be 0xFFFFFF or less"),
    (lambda i: vark.file_to_snes(0, i, file_size=-5), "file_size must be 0 or more"),
    (lambda i: vark.snes_to_file(0x8000, i, mapping="midrom"), "mapping takes 'lorom'"),
])
def test_a_bad_value_is_the_librarys_error_naming_the_argument(call, words):
    with pytest.raises(vark.Error) as raised:
        call(LARGE_IMAGE)
    assert raised.value.name == "VARK_ERROR_BAD_ARGUMENT"
    assert words in str(raised.value) and len(str(raised.value)) < 100


@pytest.mark.parametrize("call, words", [
    (lambda i: vark.decompress(i, 1.5), "offset must be an int, not float"),
    (lambda i: vark.block_info(i, "0x400"), "offset must be an int, not str"),
    (lambda i: vark.decompress(i, trace=b"x"), "trace must be callable or None, not bytes"),
    (lambda i: vark.compress(str(i[:100])), "data must be a bytes-like object"),
    (lambda i: vark.scan(memoryview(i)[::2]), "data must be a contiguous bytes-like object"),
    (lambda i: vark.scan(i, min_size=32.0), "min_size must be an int, not float"),
    (lambda i: vark.scan(i, rules="15"), "rules must be an int, not str"),
    (lambda i: vark.scan(i, stop=1e6), "stop must be an int or None, not float"),
    (lambda i: vark.scan(i, progress=1), "progress must be callable or None, not int"),
    (lambda i: vark.snes_to_file(0.5, i), "address must be an int or a str, not float"),
    (lambda i: vark.snes_to_file(0x8000, i, mapping=1), "mapping must be a str or None, not int"),
    (lambda i: vark.file_to_snes(0, i, copier_header=1), "copier_header must be True, False or None, not int"),
    (lambda i: vark.detect_mapping(list(i[:10])), "image must be a bytes-like object"),
    (lambda i: vark.parse_address(i[:8]), "text must be a str, not bytes"),
    (lambda i: vark.decompress(i, offst=3), "decompress() got an unexpected keyword argument 'offst'"),
    (lambda i: vark.decompress(i, 0, None, 1), "decompress() takes at most 3 positional arguments (4 given)"),
    (lambda i: vark.scan(i, data=i), "scan() got multiple values for argument 'data'"),
    (lambda i: vark.snes_to_file(0x8000, i, "lorom"), "snes_to_file() takes at most 2 positional arguments (3 given)"),
    (lambda i: vark.compress(), "compress() missing required argument 'data'"),
])
def test_a_bad_type_is_a_short_type_error_naming_the_argument(call, words):
    with pytest.raises(TypeError) as raised:
        call(LARGE_IMAGE)
    assert words in str(raised.value) and len(str(raised.value)) < 100


def test_block_info_gives_the_facts():
    info = vark.block_info(b"\0" * 3 + WORKED_EXAMPLE, 3)
    assert (info.token_count, info.packed_size, info.stream_size, info.decoded_size) == (9, 17, 15, 36)
    assert info.compressor_could_write and info.spare_flags_clear
    assert info.reach_before_start is None
    assert "decoded_size=36" in repr(info)
    reaching = bytes([2, 0, 0x01, ord("A"), 0x02, 0x10])  # 'A', then 3 bytes from 2 before it
    info = vark.block_info(reaching)
    assert info.reach_before_start == 1 and not info.compressor_could_write
    assert vark.decompress(reaching) == b"A\0\0A"


def test_the_trace_is_handed_over_in_pieces():
    pieces = []
    assert vark.decompress(WORKED_EXAMPLE, trace=pieces.append) == WORKED_TEXT
    assert b"".join(pieces) == WORKED_TRACE
    assert all(isinstance(p, bytes) for p in pieces)


def test_an_exception_in_the_trace_callback_comes_through():
    def refuse(piece):
        raise KeyError("enough")
    with pytest.raises(KeyError, match="enough"):
        vark.decompress(WORKED_EXAMPLE, trace=refuse)


def test_the_trace_is_not_called_for_what_is_no_block():
    pieces = []
    with pytest.raises(vark.Error):
        vark.decompress(WORKED_EXAMPLE[:-1], trace=pieces.append)
    assert pieces == []


@pytest.mark.parametrize("data", [
    b"",
    b"A",
    WORKED_TEXT,
    bytes(random.Random(1).randrange(4) for _ in range(5000)),
    b"\0" * vark.MAX_DECODED_SIZE,
], ids=["empty", "one byte", "worked text", "four letters", "largest"])
def test_compress_gives_a_block_that_decodes_back(data):
    block = vark.compress(data)
    assert isinstance(block, bytes)
    assert vark.decompress(block) == data
    assert vark.block_info(block).packed_size == len(block)


def test_compress_refuses_what_no_block_holds():
    with pytest.raises(vark.Error) as raised:
        vark.compress(bytes(vark.MAX_DECODED_SIZE + 1))
    assert raised.value.name == "VARK_ERROR_INPUT_TOO_LARGE"
    assert "65,535" in str(raised.value)
    noise = random.Random(2).randbytes(vark.MAX_DECODED_SIZE)
    with pytest.raises(vark.Error) as raised:
        vark.compress(noise)
    assert raised.value.name == "VARK_ERROR_STREAM_TOO_LONG"


def planted_image():
    """Zeros with three packed blocks at known offsets."""
    rng = random.Random(3)
    contents = [
        b"".join(rng.choice([b"FIRE ", b"ICE ", b"BOLT ", b"HEAL "]) for _ in range(200)),
        bytes(rng.randrange(3) for _ in range(3000)),
        b"The quick brown fox jumps over the lazy dog. " * 30,
    ]
    image = bytearray(0x10000)
    offsets = [0x1000, 0x4000, 0x9000]
    for at, content in zip(offsets, contents):
        block = vark.compress(content)
        image[at:at + len(block)] = block
    return bytes(image), offsets, contents


def test_scan_finds_the_planted_blocks():
    image, offsets, contents = planted_image()
    found = vark.scan(image)
    assert [b.offset for b in found] == offsets
    for block, content in zip(found, contents):
        assert block.decoded_size == len(content)
        assert block.end == block.offset + block.packed_size
        assert block.evidence & vark.DEFAULT_SCAN_RULES == vark.DEFAULT_SCAN_RULES
        assert vark.decompress(image, block.offset) == content
    assert found[2].content == "text"
    assert [b.offset for b in vark.scan(image, start=0x2000, stop=0x9000)] == [0x4000]
    assert [b.offset for b in vark.scan(image, min_size=2000)] == [0x4000]


def test_results_are_equal_by_value_and_show_their_fields():
    image, offsets, _ = planted_image()
    found, again = vark.scan(image), vark.scan(image)
    assert found == again and found[0] is not again[0]
    assert len(set(found + again)) == len(found) == 3
    assert found[0] != found[1] and found[0] != offsets[0]
    assert repr(found[2]) == ("FoundBlock(offset=0x9000, token_count=%d, packed_size=%d, "
                              "decoded_size=1350, evidence=0x1F, content='text')"
                              % (found[2].token_count, found[2].packed_size))

    info = vark.block_info(WORKED_EXAMPLE)
    assert info == vark.block_info(b"\0" + WORKED_EXAMPLE, 1)
    assert hash(info) == hash(vark.block_info(b"\0" + WORKED_EXAMPLE, 1))
    assert info != vark.block_info(vark.compress(WORKED_TEXT[:-1]))
    assert repr(info) == ("BlockInfo(token_count=9, packed_size=17, stream_size=15, "
                          "decoded_size=36, reach_before_start=None, spare_flags_clear=True, "
                          "compressor_could_write=True)")


def test_scan_progress_is_called_and_may_stop_it():
    image, _, _ = planted_image()
    fractions = []
    vark.scan(image, progress=fractions.append)
    assert fractions and fractions[-1] == 1.0 and fractions == sorted(fractions)

    def stop(fraction):
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        vark.scan(image, progress=stop)


def test_scan_refuses_unknown_rules():
    with pytest.raises(vark.Error) as raised:
        vark.scan(b"\0" * 100, rules=0x100)
    assert raised.value.name == "VARK_ERROR_BAD_ARGUMENT"


def lorom_image(copier=False):
    """A 32 KiB LoROM image with a valid internal header."""
    rom = bytearray(0x8000)
    rom[0x7FC0:0x7FD5] = b"LIBRARY TEST".ljust(21)
    rom[0x7FD5] = 0x20          # LoROM
    rom[0x7FD7] = 0x05          # 32 KiB
    rom[0x7FD9] = 0x01
    rom[0x7FFC:0x7FFE] = (0x8000).to_bytes(2, "little")
    rom[0x7FDC:0x7FE0] = b"\xff\xff\x00\x00"
    checksum = sum(rom) & 0xFFFF
    rom[0x7FDC:0x7FE0] = (checksum ^ 0xFFFF).to_bytes(2, "little") + checksum.to_bytes(2, "little")
    return bytes(512) + bytes(rom) if copier else bytes(rom)


def test_snes_addresses_follow_the_images_header_and_copier_header():
    image = lorom_image()
    assert vark.detect_mapping(image) == "LoROM"
    assert vark.snes_to_file("$00:8400", image) == 0x400
    assert vark.snes_to_file(0x008400, image) == 0x400
    assert vark.file_to_snes(0x400, image) == 0x008400
    with_copier = lorom_image(copier=True)
    assert vark.detect_mapping(with_copier) == "LoROM"
    assert vark.snes_to_file("$00:8400", with_copier) == 0x600
    assert vark.snes_to_file("$00:8400", with_copier, copier_header=False, mapping="lorom") == 0x400
    assert vark.file_to_snes(0x600, with_copier) == 0x008400


def test_addresses_without_an_image_need_a_mapping():
    assert vark.snes_to_file("$C2:DBA3", mapping="HiROM") == 0x2DBA3
    assert vark.snes_to_file("$C2:DBA3", mapping="hirom", copier_header=True) == 0x2DBA3 + 512
    assert vark.file_to_snes(0x2DBA3, mapping="hirom") == 0xC2DBA3
    with pytest.raises(TypeError):
        vark.snes_to_file(0xC2DBA3)
    with pytest.raises(vark.Error, match="mapping takes"):
        vark.snes_to_file(0xC2DBA3, mapping="midrom")


@pytest.mark.parametrize("call, name, words", [
    (lambda: vark.snes_to_file("$7E:0000", mapping="lorom"), "VARK_ERROR_IN_WRAM", "$7E:0000 (LoROM) is in WRAM"),
    (lambda: vark.snes_to_file("$00:2000", mapping="lorom"), "VARK_ERROR_NOT_ROM", "not a ROM address"),
    (lambda: vark.snes_to_file("$01:8000", lorom_image()), "VARK_ERROR_PAST_END", "past the end"),
    (lambda: vark.file_to_snes(0x100, lorom_image(True)), "VARK_ERROR_IN_COPIER_HEADER", "copier header"),
    (lambda: vark.snes_to_file("$00:8000", bytes(0x8000)), "VARK_ERROR_NO_MAPPING", "no internal header"),
    (lambda: vark.snes_to_file("$ZZ:8000", mapping="lorom"), "VARK_ERROR_NOT_AN_ADDRESS", "'$ZZ:8000' is not"),
])
def test_address_refusals_carry_the_librarys_reason(call, name, words):
    with pytest.raises(vark.Error) as raised:
        call()
    assert raised.value.name == name
    assert words in str(raised.value)


def test_a_file_offset_is_no_snes_address():
    with pytest.raises(vark.Error, match="is a file offset") as raised:
        vark.snes_to_file("0x400", mapping="lorom")
    assert raised.value.name == "VARK_ERROR_NOT_AN_ADDRESS"
    assert vark.parse_address("0x400") == ("file_offset", 0x400)
    assert vark.parse_address("$C2/DBA3") == ("snes", 0xC2DBA3)
    assert vark.detect_mapping(bytes(0x8000)) is None


def test_calls_from_several_threads_give_the_same_results():
    inputs = [bytes(random.Random(seed).randrange(8) for _ in range(20000)) for seed in range(4)]
    expected = [vark.compress(data) for data in inputs]
    results = [None] * 4

    def work(i):
        results[i] = [vark.decompress(vark.compress(inputs[i])) == inputs[i]
                      and vark.compress(inputs[i]) == expected[i] for _ in range(5)]
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [[True] * 5] * 4
