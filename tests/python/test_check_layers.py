"""The layer check of scripts/check_layers.py, run on small trees of its own."""
import importlib.util
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"
module_source = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(module_source)
module_source.loader.exec_module(check_layers)

TABLE = """\
layer ground: common
layer middle: store
layer top: encoded
layer stage: encoded/roles
allow encoded -> encoded/roles/open.hpp: a reason
generated made.inc
"""


def write_tree(root, files, table=TABLE):
    for name, text in files.items():
        path = root / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    (root / "layers.txt").write_text(table)
    return check_layers.check(root / "src", root / "layers.txt")


BASE = {
    "common/base.hpp": "#pragma once\n",
    "store/state.hpp": '#pragma once\n#include "common/base.hpp"\n',
    "encoded/roles/open.hpp": '#pragma once\n#include "store/state.hpp"\n',
    "encoded/roles/closed.hpp": '#pragma once\n',
    "encoded/errors.hpp": '#pragma once\n#include "roles/open.hpp"\n#include "made.inc"\n',
}


def test_the_real_tree_keeps_its_layers():
    assert check_layers.main([]) == 0


def test_downward_same_layer_and_allowed_edges_pass(tmp_path):
    assert write_tree(tmp_path, BASE) == []


@pytest.mark.parametrize("name, text, expected", [
    # An upward edge names the file and the line of the include.
    ("common/up.cpp", '// first\n#include "store/state.hpp"\n',
     'src/common/up.cpp:2: includes "store/state.hpp": ground (common) may not reach up to middle (store)'),
    # A folder below a listed one takes its layer.
    ("store/deep/x.cpp", '#include "encoded/errors.hpp"\n',
     'src/store/deep/x.cpp:1: includes "encoded/errors.hpp": middle (store/deep) may not reach up to top (encoded)'),
    # An allow line covers only its own edge.
    ("encoded/other.cpp", '#include "encoded/roles/open.hpp"\n#include "encoded/roles/closed.hpp"\n',
     'src/encoded/other.cpp:2: includes "encoded/roles/closed.hpp": top (encoded) may not reach up to stage '
     '(encoded/roles)'),
    ("store/y.cpp", '#include "store/nowhere.hpp"\n', 'src/store/y.cpp:1: include "store/nowhere.hpp" is not under src/'),
    ("tools/x.cpp", "\n", "src/tools/x.cpp: folder src/tools has no layer in layers.txt"),
])
def test_a_broken_edge_is_reported(tmp_path, name, text, expected):
    assert write_tree(tmp_path, {**BASE, name: text}) == [expected]
    assert check_layers.main(["--src", str(tmp_path / "src"), "--table", str(tmp_path / "layers.txt")]) == 1


def test_an_allow_line_that_permits_nothing_is_reported(tmp_path):
    files = {**BASE, "encoded/errors.hpp": "#pragma once\n"}
    assert write_tree(tmp_path, files) == [
        "layers.txt: `allow encoded -> encoded/roles/open.hpp` permits no include any more; remove it"]


def test_an_allow_line_needs_a_reason(tmp_path):
    with pytest.raises(check_layers.TableError):
        write_tree(tmp_path, BASE, TABLE.replace(": a reason", ""))
