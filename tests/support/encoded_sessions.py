"""Writers of what encoded session construction reads, for tests.

- :func:`compiler_cache_template`: the canonical compiler-cache template JSON
  of a session (configuration and metadata), with the two 64-letter
  sentinels where the fingerprints go, as the Python layer sends it in a
  deferred fingerprint request; :func:`compiler_cache_key` finishes it.
- :func:`overlay_context` and :func:`composite_context`: deferred structural
  contexts.
- :class:`SliceProgramWriter`: one ontology written whole or cut into slices
  (separate documents, or one document with include or exclude postings),
  with member tokens and anonymous-scope maps, as the exact tuples of memory
  views the encoded entry points take, over ``bytes`` (each column its own
  object, or all eleven back to back in one) or over ``bytearray``.

The metadata record and the configuration document are those of
``input_docs``; this module only adds what sessions from encoded slices need.
"""

from __future__ import annotations

import hashlib
import json
import struct
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from . import encoded_docs as e
from . import input_docs as d

__all__ = [
    "LOGICAL_SENTINEL", "SIGNATURE_SENTINEL", "COMPATIBILITY_ID", "CACHE_TAG",
    "Metadata", "compiler_cache_template", "compiler_cache_key",
    "overlay_context", "composite_context", "fingerprint_record",
    "POSTING_ALL", "POSTING_INCLUDE", "POSTING_EXCLUDE", "ROADS",
    "Slice", "SliceProgramWriter", "scope_map", "member_token", "deferred_request",
]

LOGICAL_SENTINEL = "L" * 64
SIGNATURE_SENTINEL = "S" * 64
COMPATIBILITY_ID = "corvid-37ec30a-v1"
CACHE_TAG = b"tarnwick/compiler-cache/v1"

# The core contract this build of the module accepts.
CONTRACT = dict(api=(0, 2), model_schema=2, wire=(1, 2), adapter_protocol=1)


@dataclass
class Metadata:
    """The Metadata record of a session from encoded slices. All-zero
    digests are the placeholders construction fills in."""
    compiler_cache_key: bytes = bytes(32)
    structural_fingerprint: bytes = bytes(32)
    logical_fingerprint: bytes = bytes(32)
    signature_fingerprint: bytes = bytes(32)
    permanent_program_sha256: bytes = bytes(32)
    fingerprint_schemas: Tuple[int, int, int] = (1, 1, 1)
    api: Tuple[int, int] = CONTRACT["api"]
    model_schema: int = CONTRACT["model_schema"]
    wire: Tuple[int, int] = CONTRACT["wire"]
    adapter_protocol: int = CONTRACT["adapter_protocol"]
    package_version: str = "0.2.0"

    def record(self) -> bytes:
        digests = (self.compiler_cache_key, self.structural_fingerprint, self.logical_fingerprint,
                   self.signature_fingerprint, self.permanent_program_sha256)
        for digest in digests:
            if len(digest) != 32:
                raise ValueError("metadata digests are 32 bytes")
        return d.metadata_record(digests, self.fingerprint_schemas, self.api, self.model_schema, self.wire,
                                 self.adapter_protocol, self.package_version)


def compiler_cache_template(metadata: Metadata, config: d.Config) -> bytes:
    """Compact JSON, keys sorted, UTF-8, Python's float spelling: exactly
    the text native construction rebuilds and compares byte for byte."""
    document = {
        "compatibility_id": COMPATIBILITY_ID,
        "compiler_schema": 1,
        "config": {
            "backend": config.backend,
            "blocking": config.blocking,
            "buffer_changes": bool(config.buffer_changes),
            "deterministic": bool(config.deterministic),
            "disjunction_learning": bool(config.disjunction_learning),
            "existentials": config.existentials,
            "force_quasi_order_classification": bool(config.force_quasi_order_classification),
            "fresh_entities": config.fresh_entities,
            "individual_grouping": config.individual_grouping,
            "max_memory_bytes": config.max_memory_bytes,
            "timeout": None if config.timeout is None else float(config.timeout),
            "unsupported_datatypes": config.unsupported_datatypes,
            "workers": config.passthrough,
        },
        "core": {
            "adapter": metadata.adapter_protocol,
            "api": list(metadata.api),
            "model": metadata.model_schema,
            "package": metadata.package_version,
            "wire": list(metadata.wire),
        },
        "logical_fingerprint": LOGICAL_SENTINEL,
        "signature_fingerprint": SIGNATURE_SENTINEL,
    }
    return json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False,
                      allow_nan=False).encode("utf-8")


def compiler_cache_key(template: bytes, logical: bytes, signature: bytes) -> bytes:
    """The key of a template once the fingerprints are known."""
    text = template.replace(LOGICAL_SENTINEL.encode(), logical.hex().encode(), 1)
    text = text.replace(SIGNATURE_SENTINEL.encode(), signature.hex().encode(), 1)
    return hashlib.sha256(CACHE_TAG + b"\x00" + text).digest()


# ---- Deferred structural contexts -----------------------------------------------

_CONTEXT_DOMAIN = b"fesko-core:view-structure-context:v2\x00"
_DIGEST_NAME = b"sha256"
_DIGEST_SCHEMA = 2


def _prefixed(data: bytes) -> bytes:
    return e.leb128(len(data)) + data


def fingerprint_record(digest: bytes) -> bytes:
    """One named fingerprint: the length-prefixed algorithm name, the schema
    and the digest; 40 bytes for a SHA-256."""
    if len(digest) != 32:
        raise ValueError("a fingerprint is 32 bytes")
    return _prefixed(_DIGEST_NAME) + e.leb128(_DIGEST_SCHEMA) + digest


def _context(kind: bytes, digests: Sequence[bytes]) -> bytes:
    records = [fingerprint_record(x) for x in digests]
    return _CONTEXT_DOMAIN + _prefixed(kind) + e.leb128(len(records)) + b"".join(_prefixed(r) for r in records)


def overlay_context(anchor: bytes) -> bytes:
    """An overlay context naming one anchor fingerprint: 87 bytes (37 of
    domain, 8 of kind, 1 of count, 41 of length-prefixed record)."""
    return _context(b"overlay", [anchor])


def composite_context(digests: Sequence[bytes]) -> bytes:
    """A composite context: 2 to 1024 fingerprints in non-decreasing order
    of their records."""
    return _context(b"composite", sorted(digests, key=fingerprint_record))


def deferred_request(metadata: Metadata, config: d.Config, anchor: Optional[bytes] = None,
                     composite: Sequence[bytes] = (), anchor_alias: bool = False) -> tuple:
    """The `deferred_fingerprints` argument: version 1, the context kind and
    structural mode, the context bytes (an overlay context over `anchor`, or
    a composite one over `composite`) and the session's template."""
    if (anchor is None) == (not composite):
        raise ValueError("give an overlay anchor or composite fingerprints, not both")
    if anchor is not None:
        kind, context = "overlay", overlay_context(anchor)
    else:
        kind, context = "composite", composite_context(composite)
    mode = "overlay-anchor-alias" if anchor_alias else "effective"
    return (1, kind, mode, context, compiler_cache_template(metadata, config))


# ---- Slice programs ---------------------------------------------------------------

POSTING_ALL, POSTING_INCLUDE, POSTING_EXCLUDE = 0, 1, 2
# How the columns are handed over: each column over its own bytes object, all
# eleven back to back over one bytes object, or over bytearrays (read-only
# views, so that only the road differs).
ROADS = ("bytes", "shared", "bytearray")


def member_token(n: int) -> bytes:
    """A 32-byte member token, distinct for each n."""
    return hashlib.sha256(b"member-token" + struct.pack("<Q", n)).digest()


def scope_map(rows: Sequence[Tuple[bytes, bytes]]) -> bytes:
    """An anonymous-scope map: (source, target) rows of 32-byte scopes,
    sorted by source, sources unique, no row mapping a scope to itself."""
    ordered = sorted(rows)
    for i, (source, target) in enumerate(ordered):
        if len(source) != 32 or len(target) != 32:
            raise ValueError("scopes are 32 bytes")
        if source == target:
            raise ValueError("an identity row is not allowed")
        if i and ordered[i - 1][0] == source:
            raise ValueError("a source appears twice")
    return b"".join(s + t for s, t in ordered)


@dataclass
class Slice:
    """One slice: its columns, root selection and scope context."""
    columns: Dict[str, bytes]
    posting_mode: int = POSTING_ALL
    postings: Sequence[int] = ()
    member_tokens: Sequence[bytes] = ()
    scope_maps: Sequence[bytes] = ()

    def record(self, road: str = "bytes") -> tuple:
        """The exact 15-tuple of the slice program."""
        if road not in ROADS:
            raise ValueError(f"unknown road {road!r}")
        postings = b"".join(struct.pack("<I", p) for p in self.postings)
        if road == "bytearray":
            def view(data: bytes) -> memoryview:
                return memoryview(bytearray(data)).toreadonly()
            columns = [view(self.columns[name]) for name in e.COLUMNS]
        elif road == "shared":
            def view(data: bytes) -> memoryview:
                return memoryview(bytes(data))
            joined = memoryview(b"".join(self.columns[name] for name in e.COLUMNS))
            columns, at = [], 0
            for name in e.COLUMNS:
                length = len(self.columns[name])
                columns.append(joined[at:at + length])
                at += length
        else:
            def view(data: bytes) -> memoryview:
                return memoryview(bytes(data))
            columns = [view(self.columns[name]) for name in e.COLUMNS]
        return (self.posting_mode, view(postings), tuple(bytes(t) for t in self.member_tokens),
                tuple(view(m) for m in self.scope_maps), *columns)


# An axiom is written by a function of the document writer that makes its
# nodes and returns (root kind, root node handle).
Axiom = Callable[[e.DocumentWriter], Tuple[int, int]]


@dataclass
class SliceProgramWriter:
    """One ontology, a list of axioms, written as slice programs that must
    all describe the same ontology."""
    axioms: List[Axiom] = field(default_factory=list)
    member_tokens: Sequence[bytes] = ()
    scope_maps: Sequence[bytes] = ()

    def add(self, axiom: Axiom) -> int:
        self.axioms.append(axiom)
        return len(self.axioms) - 1

    def _document(self, indices: Sequence[int]) -> Tuple[Dict[str, bytes], List[int]]:
        """The columns of a document holding the given axioms, and the
        one-based root IDs of those axioms (equal axioms share a root)."""
        w = e.DocumentWriter()
        handles = [self.axioms[i](w) for i in indices]
        for kind, handle in dict.fromkeys(handles):
            w.root(kind, handle)
        columns = w.finish()
        node_ids = w.node_ids()
        keys = [(kind, node_ids[handle]) for kind, handle in handles]
        position = {key: i + 1 for i, key in enumerate(sorted(set(keys)))}
        ids = [position[key] for key in keys]
        return columns, ids

    def _slice(self, columns: Dict[str, bytes], mode: int = POSTING_ALL, postings: Sequence[int] = ()) -> Slice:
        return Slice(columns, mode, sorted(set(postings)), self.member_tokens, self.scope_maps)

    def whole(self) -> List[Slice]:
        columns, _ = self._document(range(len(self.axioms)))
        return [self._slice(columns)]

    def cut(self, parts: Sequence[Sequence[int]]) -> List[Slice]:
        """One document per part (axiom indices); every axiom in some part."""
        self._check_cover(parts)
        return [self._slice(self._document(part)[0]) for part in parts]

    def selected(self, parts: Sequence[Sequence[int]], mode: int) -> List[Slice]:
        """The whole document once per part, each slice selecting its part's
        roots by include postings, or by excluding every other root."""
        self._check_cover(parts)
        if mode not in (POSTING_INCLUDE, POSTING_EXCLUDE):
            raise ValueError("selection needs include or exclude postings")
        columns, ids = self._document(range(len(self.axioms)))
        out = []
        for part in parts:
            chosen = {ids[i] for i in part}
            if mode == POSTING_INCLUDE:
                out.append(self._slice(columns, mode, chosen))
            elif set(ids) - chosen:
                out.append(self._slice(columns, mode, set(ids) - chosen))
            else:
                # Nothing to exclude: the slice takes every root.
                out.append(self._slice(columns))
        return out

    def _check_cover(self, parts: Sequence[Sequence[int]]) -> None:
        covered = {i for part in parts for i in part}
        if covered != set(range(len(self.axioms))) or any(not part for part in parts):
            raise ValueError("the parts must cover every axiom, none of them empty")

    @staticmethod
    def program(slices: Sequence[Slice], road: str = "bytes") -> tuple:
        """The `slices` argument of the encoded entry points."""
        return tuple(s.record(road) for s in slices)
