"""The test-support writer of input documents: its samples match the committed
fixtures (which the native tests read and compare with the native writer),
and a one-field change keeps the container valid apart from that field."""

import hashlib
import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import input_docs as d  # noqa: E402
from tests.support.write_input_seeds import overlay_query  # noqa: E402

FIXTURES = ROOT / "tests" / "fixtures" / "input_docs"


def test_samples_match_the_committed_fixtures():
    assert bytes(d.encode_ontology(d.sample_ontology())) == (FIXTURES / "sample_ontology.bin").read_bytes()
    assert bytes(d.encode_query(overlay_query())) == (FIXTURES / "overlay_query.bin").read_bytes()


def test_field_change_restamps_the_hash_and_keeps_the_length():
    doc = d.encode_ontology(d.sample_ontology())
    before = bytes(doc)
    doc.set_u32(d.Section.ATOMS, 0, 99)
    after = bytes(doc)
    assert len(after) == len(before) == struct.unpack_from("<Q", after, 16)[0]
    assert after[40:72] == hashlib.sha256(after[72:]).digest()
    changed = [i for i in range(72, len(after)) if after[i] != before[i]]
    assert changed == [doc.at(d.Section.ATOMS, 0)]


def test_sections_are_aligned_and_padded_with_zeros():
    doc = d.encode_delta(d.Delta(reasons=["r"]))
    count = struct.unpack_from("<I", doc.data, 32)[0]
    cursor = 72 + 32 * count
    for i in range(count):
        kind, flags, _, offset, length, records, alignment = struct.unpack_from("<HHIQQII", doc.data, 72 + 32 * i)
        assert flags == 0 and offset % alignment == 0 and offset >= cursor
        assert not any(doc.data[cursor:offset])
        size = d.RECORD_SIZES[kind]
        assert records * size == length
        cursor = offset + length
    assert cursor == len(doc.data)
