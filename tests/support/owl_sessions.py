"""Sessions from OWL files, and their answers by IRI.

An :class:`owl_functional.Ontology` is written as encoded slices (whole, or
dealt round-robin into n slices, so that a declaration and its uses usually
land in different slices), a session is built from them with
``_create_encoded_session_v1``, and its answers are read back by IRI
through the session's encoded service context, whose keys are the canonical
bytes of the entity nodes.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Set, Tuple

from tarnwick import _native

from . import encoded_sessions as es
from . import input_docs as d
from . import owl_functional as of
from .result_docs import decode_hierarchy, decode_realization

__all__ = ["LEARNING", "slices_of", "build", "consistent", "entity_iri", "names_of", "Hierarchy", "hierarchy_of",
           "realization_of", "digests_of"]


# The configuration the comparisons with other reasoners run with: the
# default one except that a clash goes back to the latest branch it rests
# on (dependency-directed backjumping), as established reasoners do. The
# default walks back branch by branch, trying every combination of the
# branches opened after the one a clash rests on, which on real ontologies
# with many unrelated disjunctions is hopeless (pizza's classification, wine).
LEARNING = d.Config(disjunction_learning=True)


def slices_of(program: es.SliceProgramWriter, parts: int = 1) -> List[es.Slice]:
    """The program whole (`parts` 1) or dealt round-robin into at most
    `parts` slices, none of them empty."""
    n = len(program.axioms)
    if parts <= 1 or n < 2:
        return program.whole()
    return program.cut([list(range(k, n, parts)) for k in range(min(parts, n))])


def build(onto: of.Ontology, parts: int = 1, timeout: Optional[float] = 600.0, extra: Sequence[of.Expr] = (),
          validate_profile: bool = True, road: str = "bytes", config: Optional[d.Config] = None):
    """A session of the ontology (plus `extra` axioms), with the default
    configuration unless `config` is given."""
    program = of.slice_writer(onto, extra=extra)
    return build_from(program, parts, timeout, validate_profile, road, config)


def build_from(program: es.SliceProgramWriter, parts: int = 1, timeout: Optional[float] = 600.0,
               validate_profile: bool = True, road: str = "bytes", config: Optional[d.Config] = None):
    handle = _native.CancellationHandle(timeout=timeout) if timeout is not None else _native.CancellationHandle()
    return _native._create_encoded_session_v1(
        slices=program.program(slices_of(program, parts), road), metadata=es.Metadata().record(),
        config=bytes(d.encode_config(config)), cancellation=handle, validate_profile=validate_profile)


def consistent(session) -> bool:
    # The check document's first payload byte is the verdict.
    return session.check(None)[64] == 1


def digests_of(session) -> Tuple[str, str]:
    return session.permanent_program_sha256, session.compiler_digest


def _leb(data: bytes, at: int) -> Tuple[int, int]:
    value = shift = 0
    while True:
        if at >= len(data):
            raise ValueError("a key ends inside a number")
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


# The canonical key of an entity node: tag 2 (entity), a kind word field
# (field kind 5), then a node field (field kind 1) whose node is an IRI
# (tag 1) holding a string field (field kind 2).
_ENTITY_TAG, _IRI_TAG = 2, 1
_WORD, _NODE, _STRING = 5, 1, 2


def entity_iri(key: bytes) -> Optional[str]:
    """The IRI of an entity from its canonical key, or None when the key is
    not an entity (an anonymous individual, a literal)."""
    tag, at = _leb(key, 0)
    if tag != _ENTITY_TAG or key[at] != _WORD:
        return None
    n, at = _leb(key, at + 1)
    at += n
    if key[at] != _NODE:
        return None
    _, at = _leb(key, at + 1)
    tag, at = _leb(key, at)
    if tag != _IRI_TAG or key[at] != _STRING:
        return None
    n, at = _leb(key, at + 1)
    return key[at:at + n].decode("utf-8")


def names_of(session) -> Dict[str, Dict[int, Optional[str]]]:
    """Per service domain kind, identifier -> IRI (None where the value has
    no IRI)."""
    context = json.loads(session._encoded_service_context_v1())
    return {domain["kind"]: {v["identifier"]: entity_iri(bytes.fromhex(v["key_hex"])) for v in domain["values"]}
            for domain in context["domains"]}


@dataclass
class Hierarchy:
    """A class hierarchy by IRI: `above[c]` every class c is subsumed by
    (itself included), over every class the session knows."""
    above: Dict[str, Set[str]] = field(default_factory=dict)

    def subsumptions(self) -> Set[Tuple[str, str]]:
        return {(sub, sup) for sub, sups in self.above.items() for sup in sups if sub != sup}

    def unsatisfiable(self) -> Set[str]:
        return {c for c, sups in self.above.items() if of.NOTHING in sups} - {of.NOTHING}


def _closure(count: int, edges: Sequence[Tuple[int, int]]) -> List[Set[int]]:
    """Per node of a hierarchy, every node at or above it."""
    parents: List[List[int]] = [[] for _ in range(count)]
    for child, parent in edges:
        parents[child].append(parent)
    above: List[Set[int]] = []
    for start in range(count):
        seen, todo = {start}, [start]
        while todo:
            for nxt in parents[todo.pop()]:
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        above.append(seen)
    return above


def hierarchy_of(session, names=None, document: Optional[bytes] = None) -> Hierarchy:
    names = names_of(session) if names is None else names
    groups, edges, _, _ = decode_hierarchy(session.classify_classes() if document is None else document)
    above = _closure(len(groups), edges)
    out = Hierarchy()
    for i, group in enumerate(groups):
        sups = {names["class"][x] for j in above[i] for x in groups[j]}
        for x in group:
            out.above[names["class"][x]] = sups
    return out


def realization_of(session, names=None, document: Optional[bytes] = None) -> Dict[str, Set[str]]:
    """Individual (IRI, or the service identifier of an anonymous one) ->
    every class it is an instance of."""
    names = names_of(session) if names is None else names
    hgroups, hedges, _, _ = decode_hierarchy(session.classify_classes())
    above = _closure(len(hgroups), hedges)
    igroups, direct, _, _, _ = decode_realization(session.realize() if document is None else document)
    out: Dict[str, Set[str]] = {}
    for group, nodes in direct:
        classes = {names["class"][x] for node in nodes for j in above[node] for x in hgroups[j]}
        for individual in igroups[group]:
            out[names["individual"][individual] or f"_:{individual}"] = classes
    return out


def hierarchy_differences(ours: Hierarchy, peer) -> Tuple[List[Tuple[str, str]], List[Tuple[str, str]]]:
    """(subsumptions only ours has, subsumptions only the peer's has) between
    the classes either side names; `peer` is a konclude.Classification. A
    class only one side names sits between owl:Nothing and owl:Thing on the
    other."""
    named = (set(ours.above) | set(peer.classes) | {of.THING, of.NOTHING}) - {None}
    bounds = {(c, of.THING) for c in named - {of.THING}} | {(of.NOTHING, c) for c in named - {of.NOTHING}}
    mine = {(a, b) for a, b in ours.subsumptions() if a in named and b in named} | bounds
    theirs = set(peer.subsumptions()) | bounds
    return sorted(mine - theirs), sorted(theirs - mine)


def peer_classification(path, attempts: int = 3):
    """Konclude's classification of a file, run again when Konclude dies of
    a signal: 0.7.0 now and then crashes (SIGSEGV) on a file it classifies
    fine on the next run. Any other failure is raised at once."""
    from . import konclude

    for attempt in range(attempts):
        try:
            return konclude.classify(path)
        except konclude.KoncludeError as err:
            if "(exit -" not in str(err) or attempt + 1 == attempts:
                raise
    raise AssertionError("unreachable")
