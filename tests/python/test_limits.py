"""Inputs refused for their size are refused before memory is taken for
them: the calls run in a child whose address space is limited."""
import os
import subprocess
import sys

import pytest

CHILD = r"""
import mmap, resource, sys
import varkestrolium as vark
big = mmap.mmap(-1, 1 << 30)  # 1 GiB of address space, no memory touched
used = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[1]), used[1]))
try:
    vark.compress(big)
except vark.Error as error:
    print(error.name)
"""


@pytest.mark.skipif(os.environ.get("VARK_SANITIZED") == "1",
                    reason="AddressSanitizer reserves more address space than the limit")
def test_compress_refuses_a_huge_input_before_taking_room_for_its_block():
    # Room for the input's mapping and the interpreter, not for a block
    # bound of 1.1 GiB more.
    limit = (1 << 30) + (256 << 20)
    done = subprocess.run([sys.executable, "-c", CHILD, str(limit)], capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "VARK_ERROR_INPUT_TOO_LARGE"
