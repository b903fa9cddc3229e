"""Builds the Python package `varkestrolium` from the source tree: its
compiled part `_varkestrolium` (the library's C API, lib/, and the engines
behind it) on pybind11, with the type stubs.  Metadata: pyproject.toml;
the version: include/varkestrolium.h.

With Debian's Python (apt-get install python3-pybind11 pybind11-dev
python3-dev python3-venv python3-setuptools python3-wheel), offline:

    /usr/bin/python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation --no-index ./python

With any other Python: pip install ./python (pip fetches pybind11), or
pip install pybind11 setuptools wheel first and add --no-build-isolation.
Without pybind11 this script says what to install, and stops.
"""
import glob
import os
import re
import sys
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ENGINES = ["format", "decoder", "memory", "encoder", "scan", "quote", "snes", "room", "patch", "edit", "text"]
# Engines that live beside the command-line glue, file by file.
ENGINE_FILES = [os.path.join("cli", "json.cc")]


def missing(what):
    """What to install when `what` is not there for this interpreter."""
    python, folder = sys.executable, HERE
    return f"""\
varkestrolium: {what} for the Python that runs this build ({python}).
  Debian's Python (/usr/bin/python3):
    apt-get install python3-pybind11 pybind11-dev python3-dev python3-venv
    /usr/bin/python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation --no-index {folder}
  Another Python (pyenv, conda, python.org): pip install pybind11 into it,
    {python} -m pip install pybind11 setuptools wheel
    {python} -m pip install --no-build-isolation {folder}
  or let pip fetch pybind11 for the build: {python} -m pip install {folder}"""


try:
    from setuptools import setup
except ImportError:
    sys.exit(missing("setuptools is not installed"))
try:
    from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
except ImportError:
    sys.exit(missing("pybind11 is not installed"))
if not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")):
    sys.exit(missing("Python's C headers (Python.h) are not installed"))


def version():
    """VARK_VERSION_STRING of include/varkestrolium.h: the toolset's one version."""
    with open(os.path.join(TOP, "include", "varkestrolium.h")) as header:
        return re.search(r'#define VARK_VERSION_STRING "([^"]+)"', header.read()).group(1)


def sources():
    """The module's and the library's sources, relative to this folder."""
    found = [os.path.join(HERE, "varkestrolium_module.cc"), os.path.join(TOP, "lib", "varkestrolium.cc")]
    for engine in ENGINES:
        found += sorted(glob.glob(os.path.join(TOP, engine, "*.cc")))
    found += [os.path.join(TOP, source) for source in ENGINE_FILES]
    return [os.path.relpath(source, HERE) for source in found]


# setuptools takes the paths of setup() relative to the setup script.
os.chdir(HERE)


# Compiles the sources in parallel (VARK_JOBS jobs, all processors by default).
ParallelCompile("VARK_JOBS", default=0).install()

setup(
    version=version(),
    ext_modules=[
        Pybind11Extension(
            "varkestrolium._varkestrolium",
            sources(),
            include_dirs=[TOP, os.path.join(TOP, "include")],
            define_macros=[("VARK_STATIC", None), ("NDEBUG", None)],
            libraries=["z"],  # zlib's CRC32, for the patches of an edit
            cxx_std=17,
        )
    ],
    cmdclass={"build_ext": build_ext},
    packages=["varkestrolium"],
    package_data={"varkestrolium": ["py.typed", "*.pyi"]},
    zip_safe=False,
)
