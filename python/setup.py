"""Builds the Python module `varkestrolium` from the source tree: the
library's C API (lib/) and the engines behind it, with Debian's pybind11.

    python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation ./python
"""
import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ENGINES = ["format", "decoder", "memory", "encoder", "scan", "snes"]


def api_version():
    with open(os.path.join(TOP, "include", "varkestrolium.h")) as header:
        return re.search(r'#define VARK_VERSION_STRING "([^"]+)"', header.read()).group(1)


def sources():
    found = [os.path.join(HERE, "varkestrolium_module.cc"), os.path.join(TOP, "lib", "varkestrolium.cc")]
    for engine in ENGINES:
        found += sorted(glob.glob(os.path.join(TOP, engine, "*.cc")))
    return found


# Compiles the sources in parallel (VARK_JOBS jobs, all processors by default).
ParallelCompile("VARK_JOBS", default=0).install()

setup(
    name="varkestrolium",
    version=api_version(),
    description="Decode, trace, compress and find varkestrolium blocks; SNES address conversion",
    ext_modules=[
        Pybind11Extension(
            "varkestrolium",
            sources(),
            include_dirs=[TOP, os.path.join(TOP, "include")],
            define_macros=[("VARK_STATIC", None), ("NDEBUG", None)],
            cxx_std=17,
        )
    ],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.7",
    zip_safe=False,
)
