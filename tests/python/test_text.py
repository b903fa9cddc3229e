"""Table: a game's character table through the library, decoding script
bytes to text and encoding them back, with the engine's words when it
refuses a table or a text."""
import array
import inspect
import re
import threading

import pytest

import varkestrolium as vark

# Letters, a DTE pair, an end token, a line break, a control code and a
# two-byte entry; greedy writes "abcd" as ab c d, shortest as a bcd.
TABLE = "# a test table\n01=a\n02=b\n03=c\n04=d\n10=ab\n11=bcd\n/00\n*FE\n$F0=[wait],1\nE001=é\n"
SCRIPT = bytes([0x10, 0x03, 0xFE, 0xF0, 0x1E, 0xE0, 0x01, 0x99, 0x00, 0x01, 0x11])
TEXT = "abc\n[wait $1E]é<$99><end>abcd"


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, lambda b: array.array("B", b)],
                         ids=["bytes", "bytearray", "memoryview", "array"])
def test_a_table_decodes_any_bytes_like_script_and_encodes_it_back(wrap):
    table = vark.Table(TABLE)
    assert table.decode(wrap(SCRIPT)) == TEXT
    assert table.encode(TEXT) == SCRIPT
    assert table.decode(b"") == "" and table.encode("") == b""


def test_shortest_against_greedy_and_the_bytes_saved():
    table = vark.Table(TABLE)
    assert table.encode("abcd") == b"\x01\x11"
    assert table.encode("abcd", greedy=True) == b"\x10\x03\x04"
    assert table.encode_report("abcd") == (b"\x01\x11", 1)
    # Greedy cannot write "abc" through ab, bc and a alone.
    pairs = vark.Table("10=ab\n11=bc\n01=a\n")
    assert pairs.encode_report("abc") == (b"\x01\x11", 0)
    with pytest.raises(vark.Error, match="line 1, column 3: 'c'"):
        pairs.encode("abc", True)


def test_a_table_file_may_be_given_as_its_utf8_bytes():
    from_bytes = vark.Table(b"\xef\xbb\xbf" + TABLE.replace("\n", "\r\n").encode())
    assert from_bytes.decode(SCRIPT) == TEXT
    with pytest.raises(vark.Error, match=r"^line 2: byte C3 at column 4 is not UTF-8"):
        vark.Table(b"41=A\n42=\xc3(\n")


def test_a_refused_table_names_every_problem_and_its_line():
    with pytest.raises(vark.Error) as raised:
        vark.Table("41=A\n41=B\n42=\n")
    assert raised.value.name == "VARK_ERROR_REFUSED"
    assert str(raised.value).splitlines() == [
        "line 2: duplicate key 41 (first on line 1)",
        "line 3: the entry for 42 has an empty value",
    ]


def test_warnings_name_their_lines():
    assert vark.Table("41=A\n42=A\n").warnings == [
        "line 2: the text 'A' is also written by line 1; encoding uses line 1's key 41"]
    assert vark.Table(TABLE).warnings == []


@pytest.mark.parametrize("text, words", [
    ("ab\nax", "line 2, column 2: 'x' (U+0078) is in no entry of the table"),
    ("a\tb", "line 1, column 2: a control character (U+0009) is in no entry of the table"),
])
def test_text_the_table_cannot_write_is_refused_with_its_line_and_column(text, words):
    for greedy in (False, True):
        with pytest.raises(vark.Error) as raised:
            vark.Table(TABLE).encode(text, greedy=greedy)
        assert str(raised.value) == words
        assert raised.value.name == "VARK_ERROR_REFUSED"


@pytest.mark.parametrize("call, words", [
    (lambda: vark.Table(41), "text must be a str or a bytes-like object, not int"),
    (lambda: vark.Table(TABLE).encode(b"ab"), "text must be a str, not bytes"),
    (lambda: vark.Table(TABLE).encode("ab", greedy=1), "greedy must be True or False, not int"),
    (lambda: vark.Table(TABLE).decode("ab"), "data must be a bytes-like object"),
    (lambda: vark.Table(TABLE).encode("ab", sure=True), "unexpected keyword argument 'sure'"),
    (lambda: vark.Table(), "Table() missing required argument 'text'"),
])
def test_arguments_of_the_wrong_type_are_named(call, words):
    with pytest.raises(TypeError, match=re.escape(words)):
        call()


def test_the_methods_show_their_signatures():
    assert str(inspect.signature(vark.Table.encode)) == "(self, text, greedy=False)"
    assert str(inspect.signature(vark.Table(TABLE).encode)) == "(text, greedy=False)"
    assert str(inspect.signature(vark.Table.__init__)) == "(self, text)"


def test_decode_reads_a_snapshot_while_another_thread_resizes_the_buffer():
    table = vark.Table(TABLE)
    short, long = SCRIPT * 1000, SCRIPT * 3000
    texts = {table.decode(short), table.decode(long)}
    buffer = bytearray(short)
    stop, failures = threading.Event(), []

    def resize():
        try:
            while not stop.is_set():
                buffer[:] = long if len(buffer) == len(short) else short
        except BufferError as error:  # the buffer held across the decoding
            failures.append(error)

    writer = threading.Thread(target=resize)
    writer.start()
    try:
        results = [table.decode(buffer) for _ in range(30)]
    finally:
        stop.set()
        writer.join()
    assert failures == []
    assert set(results) <= texts


def test_one_table_serves_several_threads_at_once():
    table = vark.Table(TABLE)
    scripts = [SCRIPT * (200 + 50 * i) for i in range(4)]
    results = [None] * 4

    def work(i):
        results[i] = all(table.encode(table.decode(scripts[i])) == scripts[i] for _ in range(5))
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 4
