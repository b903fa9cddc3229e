"""insert() against varkestrolium_c insert: the same engine, so the same
image bytes, the same JSON report fields and the same refusal words."""
import json
import os
import shutil
import subprocess

import pytest

import varkestrolium as vark

SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sample.smc")
COMPANION = os.environ.get("VARKESTROLIUM_C_BUILT")
# Fields the companion's report adds around the edit's own.
FACE_FIELDS = {"command", "image", "bps", "ips", "dry_run"}


def companion_insert(tmp_path, data, args):
    """(status, image bytes, report or message) of varkestrolium_c insert on a copy."""
    image = tmp_path / "image.smc"
    shutil.copyfile(SAMPLE, image)
    (tmp_path / "input.bin").write_bytes(data)
    run = subprocess.run([COMPANION, "insert", "--json", "input.bin", "image.smc"] + args,
                         cwd=tmp_path, capture_output=True, text=True)
    report = json.loads(run.stdout) if run.returncode == 0 else run.stderr
    return run.returncode, image.read_bytes(), report


@pytest.mark.skipif(not COMPANION, reason="needs VARKESTROLIUM_C_BUILT")
@pytest.mark.parametrize("case", ["in place", "padded", "moved", "grown", "across a bank"])
def test_insert_does_what_the_companion_does(tmp_path, case):
    image = open(SAMPLE, "rb").read()
    first = vark.scan(image)[0]
    text = vark.decompress(image, first.offset)
    data, kwargs, args = text[:500], {}, [hex(first.offset)]
    if case == "padded":
        kwargs, args = {"pad": 0xFF}, args + ["--pad", "FF"]
    elif case == "moved":
        to = image.rindex(b"\xff" * 2048) - 2047
        kwargs, args = {"to": to}, args + ["--to", hex(to)]
    elif case == "grown":
        data = bytes(range(256)) * 8
    elif case == "across a bank":
        kwargs, args = {"to": "$00:FF80"}, args + ["--to", "$00:FF80"]
    status, expected_image, report = companion_insert(tmp_path, data, args)
    if status != 0:
        with pytest.raises(vark.Error) as refused:
            vark.insert(image, data, first.offset, **kwargs)
        message = report.removeprefix("varkestrolium_c: ").rstrip("\n")
        assert str(refused.value) == message.replace("image.smc", "IMAGE").replace("input.bin", "INPUT")
        return
    new_image, got = vark.insert(image, data, first.offset, **kwargs)
    assert new_image == expected_image
    assert vars(got) == {k: v for k, v in report.items() if k not in FACE_FIELDS}


def test_insert_refuses_arguments_of_the_wrong_kind():
    image = open(SAMPLE, "rb").read()
    with pytest.raises(TypeError, match="repoint"):
        vark.insert(image, b"x", 0x1000, repoint="0x100")
    with pytest.raises(vark.Error, match="pad must be 0xFF or less"):
        vark.insert(image, b"x", 0x1000, pad=256)
    with pytest.raises(vark.Error, match="no such kind of pointer as 'hex24'"):
        vark.insert(image, b"x", 0x1000, to=0x20000, repoint=["hex24@0x100"])
