"""Buffers the caller changes while a call reads them: from the call's own
callback, and from another thread while the module has released the
interpreter's lock.  Each call answers for one state of the bytes (the one
it began with), and never corrupts memory; the suite runs under
AddressSanitizer too (make asan)."""
import random
import sys
import threading

import pytest

import varkestrolium as vark

RANDOM = random.Random(26)
# A block decoding to the most bytes a block holds, and a short one.
LARGE_TEXT = bytes(RANDOM.randrange(4) for _ in range(vark.MAX_DECODED_SIZE))
LARGE_BLOCK = vark.compress(LARGE_TEXT)
SMALL_TEXT = b"ABC" * 20
SMALL_BLOCK = vark.compress(SMALL_TEXT)


def rewrites(block):
    """Ways a callback may change a bytearray holding `block`."""
    def same_size_noise(b):
        b[:] = bytes(RANDOM.randrange(256) for _ in range(len(b)))

    def header_promises_more(b):
        b[0:2] = b"\xff\xff"

    def grow(b):
        b[:] = LARGE_BLOCK

    def empty(b):
        b.clear()

    return [same_size_noise, header_promises_more, grow, empty]


@pytest.mark.parametrize("rewrite", rewrites(SMALL_BLOCK),
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("block, text", [(SMALL_BLOCK, SMALL_TEXT), (LARGE_BLOCK, LARGE_TEXT)],
                         ids=["small", "large"])
def test_a_trace_callback_rewriting_the_input_changes_nothing(block, text, rewrite):
    data = bytearray(block)
    pieces = []

    def trace(piece):
        if not pieces:
            rewrite(data)
        pieces.append(piece)

    assert vark.decompress(data, trace=trace) == text
    assert b"".join(pieces) == trace_of(block)


def trace_of(block):
    pieces = []
    vark.decompress(block, trace=pieces.append)
    return b"".join(pieces)


def test_a_scan_progress_callback_rewriting_the_image_changes_nothing():
    image = bytearray(b"\x00" * 4096 + LARGE_BLOCK + b"\xee" * 4096 + SMALL_BLOCK)
    wanted = vark.scan(bytes(image), min_size=16)

    def progress(_):
        image[:] = bytes(RANDOM.randrange(256) for _ in range(len(image) // 2))

    assert vark.scan(image, min_size=16, progress=progress) == wanted


def test_the_image_is_one_state_for_insert_while_its_arguments_run_code():
    image = bytearray(b"\xff" * 0x8000 + SMALL_BLOCK + b"\xff" * 0x100)
    wanted = vark.insert(bytes(image), b"XYZ" * 10, 0x8000)

    def overwrite():
        image[0x8000:0x8002] = b"\xff\xff"  # no block at the address any more
        yield from ()

    assert vark.insert(image, b"XYZ" * 10, 0x8000, overwrite=overwrite())[0] == wanted[0]


class rewriter:
    """A thread that flips a bytearray between the given states until
    stopped, resizing it when their sizes differ."""

    def __init__(self, data, states):
        self.data, self.states = data, states
        self.error = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        try:
            while not self.stop.is_set():
                for state in self.states:
                    self.data[:] = state
        except BufferError as error:  # a call held the buffer: resizing failed
            self.error = error

    def __enter__(self):
        self.old_interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()
        sys.setswitchinterval(self.old_interval)
        if self.error:
            raise self.error


@pytest.mark.parametrize("other", [
    bytes(len(LARGE_BLOCK)),          # same size: the header promises nothing
    b"\xff\xff" + LARGE_BLOCK[2:],    # same size: the header promises more
    SMALL_BLOCK,                      # a smaller block: the buffer shrinks
], ids=["zeros", "header", "resized"])
def test_decompress_answers_for_one_state_while_another_thread_rewrites(other):
    data = bytearray(LARGE_BLOCK)
    answers = {answer(LARGE_BLOCK), answer(other)}
    with rewriter(data, [LARGE_BLOCK, other]):
        for _ in range(200):
            assert answer(data) in answers


def answer(data):
    """What decompress() gives for data, or the name of its refusal."""
    try:
        return vark.decompress(data)
    except vark.Error as error:
        return error.name


def test_compress_answers_for_one_state_while_another_thread_rewrites():
    data = bytearray(LARGE_TEXT)
    other = bytes(reversed(LARGE_TEXT[: len(LARGE_TEXT) // 3]))
    with rewriter(data, [LARGE_TEXT, other]):
        for _ in range(8):
            assert vark.decompress(vark.compress(data)) in (LARGE_TEXT, other)


def test_scan_answers_for_one_state_while_another_thread_rewrites():
    first = b"\x00" * 1000 + LARGE_BLOCK + b"\xee" * 1000 + SMALL_BLOCK + b"\x00" * 1000
    second = bytes(RANDOM.randrange(256) for _ in range(len(first)))
    third = first[: len(first) // 2]
    answers = [vark.scan(state, min_size=16) for state in (first, second, third)]
    image = bytearray(first)
    with rewriter(image, [first, second, third]):
        for _ in range(20):
            assert vark.scan(image, min_size=16) in answers
