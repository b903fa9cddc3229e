"""The library page's Python example and the example scripts, run as they are."""
import pathlib
import re
import subprocess
import sys

import varkestrolium as vark

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples" / "library"


def run(*args, cwd=SOURCE):
    done = subprocess.run([sys.executable, *map(str, args)], cwd=cwd,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def library_section():
    return (SOURCE / "docs" / "library.md").read_text()


def test_the_readme_shows_the_python_example_as_it_is():
    shown = re.search(r"```python\n(.*?)```", library_section(), re.S)
    assert shown, "no Python example in docs/library.md"
    assert shown.group(1) == (EXAMPLES / "list_blocks.py").read_text()


def test_the_python_example_lists_and_repacks_the_sample_blocks():
    image = (SOURCE / "examples" / "sample.smc").read_bytes()
    lines = run(EXAMPLES / "list_blocks.py").splitlines()
    blocks = vark.scan(image, rules=0)
    assert len(lines) == len(blocks) >= 2
    assert lines[0].startswith("0x200 ($00:8200): 17 bytes unpack to 36, repack to ")


def test_extract_blocks_extracts_and_packs_back(tmp_path):
    image = (SOURCE / "examples" / "sample.smc").read_bytes()
    out = run(EXAMPLES / "extract_blocks.py", SOURCE / "examples" / "sample.smc", tmp_path, "--all")
    blocks = vark.scan(image, rules=0)
    for block in blocks:
        extracted = tmp_path / f"block_{block.offset:06x}.bin"
        assert extracted.read_bytes() == vark.decompress(image, block.offset)
    repacked = (tmp_path / "repacked_sample.smc").read_bytes()
    assert len(repacked) == len(image)
    assert [vark.decompress(repacked, b.offset) for b in blocks] == \
           [vark.decompress(image, b.offset) for b in blocks]
    assert f"{len(blocks)} blocks extracted" in out


def test_the_table_example_is_shown_as_it_is_and_prints_what_it_says():
    shown = re.findall(r"```python\n(.*?)```", library_section(), re.S)
    assert len(shown) >= 2, "no Table example in docs/library.md"
    assert shown[1] == (EXAMPLES / "table_text.py").read_text()
    assert run(EXAMPLES / "table_text.py").splitlines() == [
        "ABCD", "AB<end>",
        "41 81 01 41 81 00 2",
        "80 43 44 01 80 43 44 00",
        "[]",
        "line 1, column 3: 'E' (U+0045) is in no entry of the table",
    ]
