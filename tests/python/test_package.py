"""The package around the compiled module: its type stubs against what it
holds, one version for the programs, the library and the module, and the
build's advice when pybind11 is missing."""
import ast
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import varkestrolium as vark

SOURCE = pathlib.Path(__file__).resolve().parents[2]
STUBS = SOURCE / "python" / "varkestrolium" / "__init__.pyi"
REQUIRED = object()  # a parameter without a default


def stub_nodes():
    return ast.parse(STUBS.read_text()).body


def stub_signature(function):
    """(name, keyword only, default) for each parameter of a stub's def."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [REQUIRED] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    keyword_defaults = [REQUIRED if d is None else d for d in arguments.kw_defaults]
    value = lambda d: d if d is REQUIRED else ast.literal_eval(d)
    return ([(a.arg, False, value(d)) for a, d in zip(positional, defaults)] +
            [(a.arg, True, value(d)) for a, d in zip(arguments.kwonlyargs, keyword_defaults)])


def runtime_signature(function):
    return [(p.name, p.kind == p.KEYWORD_ONLY, REQUIRED if p.default is p.empty else p.default)
            for p in inspect.signature(function).parameters.values()]


def test_the_stubs_declare_every_name_the_package_exports():
    declared = set()
    for node in stub_nodes():
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            declared.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            declared.add(node.target.id)
    exported = {name for name in vars(vark) if not name.startswith("_")}
    assert exported == set(vark.__all__)
    assert {name for name in declared if not name.startswith("_")} == exported
    assert "__version__" in declared


def test_the_stubs_give_each_function_its_parameters_and_defaults():
    functions = [node for node in stub_nodes() if isinstance(node, ast.FunctionDef)]
    assert functions
    for function in functions:
        assert stub_signature(function) == runtime_signature(getattr(vark, function.name)), \
            function.name


def test_the_stubs_give_each_result_type_its_properties():
    for node in stub_nodes():
        if not isinstance(node, ast.ClassDef) or node.name == "Error":
            continue
        declared = {item.name for item in node.body if isinstance(item, ast.FunctionDef)
                    and any(getattr(d, "id", "") == "property" for d in item.decorator_list)}
        present = {name for name, value in vars(getattr(vark, node.name)).items()
                   if isinstance(value, property)}
        assert declared == present, node.name


def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path):
    pytest.importorskip("mypy.stubtest", reason="mypy not installed (python3-mypy)")
    where = str(pathlib.Path(vark.__file__).parents[1])  # the package under test
    environment = dict(os.environ, MYPYPATH=where, PYTHONPATH=where,
                       MYPY_CACHE_DIR=str(tmp_path / "cache"))
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "varkestrolium",
         "--allowlist", str(pathlib.Path(__file__).with_name("stubtest_allowlist.txt"))],
        cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_package_is_typed_and_the_stubs_ship_beside_it():
    package = pathlib.Path(vark.__file__).parent
    assert (package / "py.typed").is_file()
    assert (package / "__init__.pyi").read_text() == STUBS.read_text()


def header_version():
    header = (SOURCE / "include" / "varkestrolium.h").read_text()
    parts = [re.search(rf"#define VARK_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    string = re.search(r'#define VARK_VERSION_STRING "([^"]+)"', header).group(1)
    assert string == ".".join(parts)
    return string


def test_the_module_and_setup_say_the_headers_version():
    version = header_version()
    assert vark.__version__ == version
    done = subprocess.run([sys.executable, "setup.py", "--version"], cwd=SOURCE / "python",
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == version


def test_the_programs_and_the_pkg_config_file_say_the_headers_version():
    program, pc_file = os.environ.get("VARKESTROLIUM_C_BUILT"), os.environ.get("VARK_PC_FILE")
    if not program or not pc_file:
        pytest.skip("VARKESTROLIUM_C_BUILT and VARK_PC_FILE name them (ctest sets both)")
    version = header_version()
    done = subprocess.run([program, "--version"], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, f"varkestrolium_c {version}\n")
    assert f"\nVersion: {version}\n" in pathlib.Path(pc_file).read_text()


def test_setup_says_what_to_install_when_pybind11_is_missing():
    without_pybind11 = ("import runpy, sys; sys.modules['pybind11'] = None; "
                        "sys.argv = ['setup.py', 'build_ext']; "
                        "runpy.run_path('setup.py', run_name='__main__')")
    done = subprocess.run([sys.executable, "-c", without_pybind11], cwd=SOURCE / "python",
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert "Traceback" not in done.stderr
    assert "pybind11 is not installed" in done.stderr
    assert "apt-get install python3-pybind11 pybind11-dev python3-dev" in done.stderr
    assert "/usr/bin/python3 -m venv --system-site-packages" in done.stderr
    assert f"{sys.executable} -m pip install pybind11" in done.stderr
