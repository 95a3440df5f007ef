"""The committed fuzz corpora are exactly what the seed scripts write: a seed
that no longer parses (a stale flag, a changed framing) sends the fuzzer to
the reader's first refusal instead of the code behind it."""

import importlib.util
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import write_input_seeds  # noqa: E402

SEEDS = ROOT / "fuzz" / "seeds"


def _fuzz_seed_script():
    located = importlib.util.spec_from_file_location("write_fuzz_seeds", ROOT / "scripts" / "write_fuzz_seeds.py")
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return module


def _stale(target: str, files: dict[str, bytes], whole: bool) -> list[str]:
    folder = SEEDS / target
    found = {p.name: p.read_bytes() for p in folder.iterdir()} if folder.is_dir() else {}
    wrong = [f"{target}/{name}" for name, data in files.items() if found.get(name) != data]
    if whole:
        wrong += [f"{target}/{name} (not written by the script)" for name in found if name not in files]
    return wrong


def test_committed_corpora_match_the_seed_scripts():
    whole, named = _fuzz_seed_script().corpora()
    stale = []
    for target, files in whole.items():
        stale += _stale(target, files, whole=True)
    for target, files in named.items():
        stale += _stale(target, files, whole=False)
    for target, files in write_input_seeds.seeds().items():
        stale += _stale(target, files, whole=True)
    assert not stale, "rerun scripts/write_fuzz_seeds.py and tests/support/write_input_seeds.py: " + ", ".join(stale)
