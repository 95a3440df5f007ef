"""Smoke test of an installed wheel, run by scripts/wheel in a fresh virtual
environment from the project's root: the module must come from that
environment, with the GMP the repaired wheel bundles (not the system's),
and the README's usage example must run on it."""

import re
import sys
from pathlib import Path

import tarnwick
from tarnwick import _native

prefix = Path(sys.prefix).resolve()
package = Path(tarnwick.__file__).resolve().parent
assert prefix in package.parents, f"tarnwick was imported from {package}, not from {prefix}"
assert _native.__version__ == tarnwick.__version__, (_native.__version__, tarnwick.__version__)
_native.self_test()

# The loader maps every library the module links; GMP must be the bundled copy.
maps = Path("/proc/self/maps").read_text().splitlines()
gmp = sorted({line.split()[-1] for line in maps if "libgmp" in line})
assert gmp, "libgmp is not mapped"
assert all(Path(p).resolve().parent.name == "tarnwick.libs" for p in gmp), f"GMP loaded from {gmp}"

readme = Path("README.md").read_text(encoding="utf-8")
example = re.search(r"```python\n(.*?)```", readme, re.S)
assert example, "the README has no usage example"
exec(compile(example.group(1), "README.md", "exec"), {"__name__": "__readme__"})
print(f"wheel smoke test passed: {package} with {', '.join(gmp)}")
