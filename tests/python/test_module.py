"""The module surface: constants, registration order, the panic probe."""

import tarnwick
from tarnwick import _native, exceptions

import pytest


def test_constants_and_features():
    assert _native.__version__ == "0.2.0" == tarnwick.__version__
    assert (_native.ABI_VERSION, _native.IR_SCHEMA_VERSION, _native.STATE_TRACE_VERSION) == (1, 1, 1)
    assert _native.FEATURES == (
        "abi3-py310",
        "cancellable-mock-work",
        "classification",
        "encoded-structural-compiler-v2",
        "full_reasoner",
        "incremental_updates",
        "realization",
        "state-trace-v1",
        "wire-v1",
    )


def test_all_lists_attributes_in_registration_order():
    assert _native.__all__[:6] == [
        "__version__",
        "ABI_VERSION",
        "IR_SCHEMA_VERSION",
        "STATE_TRACE_VERSION",
        "FEATURES",
        "CancellationHandle",
    ]
    for name in _native.__all__:
        assert hasattr(_native, name)
    assert "_debug_encoded_selection_panic_v1" in _native.__all__


def test_extension_is_built_for_the_stable_abi():
    assert _native.__file__.endswith(".abi3.so")


def test_contained_panic_is_poisoned_error_every_time():
    for _ in range(3):
        with pytest.raises(exceptions.BackendPoisonedError) as info:
            _native._debug_encoded_selection_panic_v1()
        assert str(info.value) == "native encoded-selection validation panic was contained"
        assert info.value.code == "NATIVE_PANIC"
        assert info.value.context == {}
    assert _native.FEATURES  # the module is still usable


@pytest.mark.parametrize("args,kwargs", [((1,), {}), ((), {"x": 1})])
def test_functions_without_arguments_refuse_any(args, kwargs):
    with pytest.raises(TypeError):
        _native._debug_encoded_selection_panic_v1(*args, **kwargs)


def test_text_signatures():
    assert _native._debug_encoded_selection_panic_v1.__text_signature__ == "()"
    assert _native.CancellationHandle.__text_signature__ == "(timeout=None, max_memory_bytes=None)"
    assert _native.CancellationHandle.interrupt.__text_signature__ == "($self, reason=None)"
    assert _native.CancellationHandle.__module__ == "tarnwick._native"


SUBINTERPRETER_IMPORT = """
import os, sys
sys.path[:] = {path!r}
try:
    import tarnwick._native
    outcome = "loaded"
except ImportError as error:
    outcome = "ImportError: " + str(error)
os.write({fd}, outcome.encode())
"""


def run_in_subinterpreter(runner: str) -> str:
    import subprocess
    import sys

    # In a child process: a refused or half-loaded module must not outlive
    # the test in this interpreter.
    script = f"""
import os, sys
read_end, write_end = os.pipe()
code = {SUBINTERPRETER_IMPORT!r}.format(path=sys.path, fd=write_end)
{runner}
os.close(write_end)
print(os.read(read_end, 4096).decode())
# The module still loads in the main interpreter afterwards.
import tarnwick._native
print(tarnwick._native.ABI_VERSION)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


RUNNERS = {
    "_testcapi": "import _testcapi\n_testcapi.run_in_subinterp(code)",
    "_xxsubinterpreters": "import _xxsubinterpreters as s\ni = s.create()\ns.run_string(i, code)\ns.destroy(i)",
}


@pytest.mark.parametrize("runner", sorted(RUNNERS))
def test_subinterpreters_are_refused_with_an_import_error(runner):
    pytest.importorskip(runner)
    assert run_in_subinterpreter(RUNNERS[runner]) == (
        "ImportError: tarnwick._native can only be loaded in the main interpreter\n1\n")
