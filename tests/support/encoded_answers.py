"""Sessions from encoded slices of :mod:`owl_models` ontologies, and their
answers by entity name: consistency, the class subsumptions of the class
hierarchy, the types of individuals and the object-property edges of the
realization.

Identifiers are mapped to names through the session's encoded service
context, whose keys are the canonical bytes of the entity nodes.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Set, Tuple

from tarnwick import _native, exceptions

from . import encoded_sessions as es
from . import input_docs as d
from . import owl_models as om
from .result_docs import decode_hierarchy, decode_realization

__all__ = ["writer_of", "build_session", "Answers", "answers_of", "entity_name", "falsified_in", "rename_answers",
           "answers_for", "with_values"]

OWL = "http://www.w3.org/2002/07/owl#"


def writer_of(axioms: Sequence[tuple], with_declarations: bool = True) -> es.SliceProgramWriter:
    w = es.SliceProgramWriter()
    for a in (om.declarations(axioms) if with_declarations else []) + list(axioms):
        w.add(om.axiom_writer(a))
    return w


def build_session(slices, road: str = "bytes", metadata: Optional[es.Metadata] = None,
                  config: Optional[d.Config] = None, handle=None, **options):
    return _native._create_encoded_session_v1(
        slices=es.SliceProgramWriter.program(slices, road),
        metadata=(metadata or es.Metadata()).record(),
        config=bytes(d.encode_config(config) if config is not None else d.encode_config()),
        cancellation=handle or _native.CancellationHandle(timeout=60.0), **options)


def _leb(data: bytes, at: int) -> Tuple[int, int]:
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def entity_name(key: bytes) -> Optional[str]:
    """The short name of an entity from its canonical key ("A" for a test
    IRI, "owl:Thing" for OWL's), or None when the key is no entity."""
    tag, at = _leb(key, 0)
    if tag != 2 or key[at] != 5:
        return None
    n, at = _leb(key, at + 1)
    at += n
    if key[at] != 1:
        return None
    _, at = _leb(key, at + 1)
    tag, at = _leb(key, at)
    if tag != 1 or key[at] != 2:
        return None
    n, at = _leb(key, at + 1)
    iri = key[at:at + n].decode("utf-8")
    if iri.startswith(om.IRI):
        return iri[len(om.IRI):]
    if iri.startswith(OWL):
        return "owl:" + iri[len(OWL):]
    return iri


# Datatype names by IRI, longest first: one IRI may begin another.
_NAMES = (om.NUMERIC_DATATYPES + tuple(om.STRING_DATATYPES) + tuple(om.IEEE_FORMATS) + tuple(om.BINARY_DATATYPES) +
          ("boolean", "anyURI"))
_DATATYPES = sorted(((om._iri("datatype", name).encode(), name) for name in _NAMES), key=lambda x: -len(x[0]))


def literal_of(key: bytes) -> tuple:
    """The value of a source-literal key as :func:`owl_models.literal_value`
    gives it (("int", 3), ("str", "x"), ...); a literal of another datatype
    as (lexical form, datatype bytes in hex)."""
    _, at = _leb(key, 0)
    n, at = _leb(key, at + 1)
    lexical = key[at:at + n].decode("utf-8")
    datatype = key[at + n:]
    for iri, name in _DATATYPES:
        if datatype.find(iri) >= 0:
            return om.literal_value(("lit", lexical, name))
    return (lexical, datatype.hex())


@dataclass
class Answers:
    consistent: bool
    subsumptions: Set[Tuple[str, str]]  # (sub, super), reflexive pairs left out
    types: Dict[str, Set[str]]
    edges: Set[Tuple[str, str, str]]  # (subject, property, object), top property left out
    # (subject, property, value as owl_models.literal_value gives it), top property left out
    data: Set[Tuple[str, str, tuple]] = field(default_factory=set)


def domain_names(session, context: Optional[dict] = None) -> Dict[str, Dict[int, Optional[str]]]:
    """Each symbol domain's identifiers with the names of their entities
    (`context`: the session's service context, when already read)."""
    context = context or json.loads(session._encoded_service_context_v1())
    return {domain["kind"]: {v["identifier"]: entity_name(bytes.fromhex(v["key_hex"])) for v in domain["values"]}
            for domain in context["domains"]}


def hierarchy_closure(document: bytes) -> Tuple[list, Dict[int, Set[int]]]:
    """The groups of a hierarchy document and, for each group, the groups at
    or above it."""
    groups, edges, _, _ = decode_hierarchy(document)
    above: Dict[int, Set[int]] = {i: {i} for i in range(len(groups))}
    changed = True
    while changed:
        changed = False
        for child, parent in edges:
            grown = above[child] | above[parent]
            if grown != above[child]:
                above[child] = grown
                changed = True
    return groups, above


def named_subsumptions(document: bytes, names: Dict[int, Optional[str]]) -> Set[Tuple[str, str]]:
    """The (sub, super) pairs of named members that a hierarchy document
    holds, reflexive pairs left out."""
    groups, above = hierarchy_closure(document)
    out = set()
    for i, group in enumerate(groups):
        for j in above[i]:
            for sub in group:
                for sup in groups[j]:
                    a, b = names.get(sub), names.get(sup)
                    if a is not None and b is not None and a != b:
                        out.add((a, b))
    return out


def answers_of(session) -> Answers:
    consistent = session.check(None)[64] == 1
    if not consistent:
        return Answers(False, set(), {}, set())
    context = json.loads(session._encoded_service_context_v1())
    names = domain_names(session, context)
    document = session.classify_classes()
    groups, above = hierarchy_closure(document)
    subsumptions = named_subsumptions(document, names["class"])
    realized = session.realize()
    igroups, direct, objects, datas, _ = decode_realization(realized)
    types: Dict[str, Set[str]] = {}
    # Direct types name nodes of the class hierarchy.
    for group, nodes in direct:
        found = set()
        for node in nodes:
            for j in above[node]:
                found |= {names["class"].get(x) for x in groups[j]}
        for individual in igroups[group]:
            types[names["individual"][individual]] = {x for x in found if x is not None}
    role_edges = set()
    for group, role, targets in objects:
        prop = names["object_property"].get(role)
        if prop is None or prop.startswith("owl:"):
            continue
        for subject in igroups[group]:
            for target in targets:
                for obj in igroups[target]:
                    role_edges.add((names["individual"][subject], prop, names["individual"][obj]))
    literals = {i: literal_of(bytes.fromhex(v["key_hex"])) for domain in context["domains"]
                if domain["kind"] == "source_literal" for v in domain["values"]
                for i in [v["identifier"]]}
    data_facts = set()
    for group, prop_id, values in datas:
        prop = names["data_property"].get(prop_id)
        if prop is None or prop.startswith("owl:"):
            continue
        for subject in igroups[group]:
            for value in values:
                data_facts.add((names["individual"][subject], prop, literals[value]))
    return Answers(True, subsumptions, types, role_edges, data=data_facts)


def answers_for(axioms: Sequence[tuple], road: str = "bytes", parts: Optional[Sequence[Sequence[int]]] = None,
                config: Optional[d.Config] = None) -> Answers:
    """The answers of a session built from the axioms, whole or cut into
    `parts` (indices over declarations and axioms), on the given road."""
    w = writer_of(axioms)
    session = build_session(w.whole() if parts is None else w.cut(parts), road, config=config)
    try:
        return answers_of(session)
    finally:
        session.close()


def rename_answers(answers: Answers, names: Dict[str, str]) -> Answers:
    """The answers with entity names mapped through `names` (others kept)."""
    def n(x: str) -> str:
        return names.get(x, x)
    return Answers(answers.consistent, {(n(a), n(b)) for a, b in answers.subsumptions},
                   {n(i): {n(c) for c in cs} for i, cs in answers.types.items()},
                   {(n(a), n(p), n(b)) for a, p, b in answers.edges},
                   {(n(a), n(p), v) for a, p, v in answers.data})


def with_values(answers: Answers, values: set) -> Answers:
    """The answers with data values outside `values` left out: a session
    realizes the values of its own literals only, so two ontologies that
    write different literals are compared over those both write."""
    return Answers(answers.consistent, answers.subsumptions, answers.types, answers.edges,
                   {(s, p, v) for s, p, v in answers.data if v in values})


def falsified_in(model: om.Model, answers: Answers) -> List[str]:
    """Every answer of the session that the model contradicts."""
    wrong = []
    if not answers.consistent:
        return ["inconsistent although a model exists"]

    def ext(name: str) -> set:
        if name == "owl:Thing":
            return set(range(model.size))
        if name == "owl:Nothing":
            return set()
        return model.classes.get(name, set())
    for sub, sup in sorted(answers.subsumptions):
        if not ext(sub) <= ext(sup):
            wrong.append(f"{sub} subClassOf {sup}")
    for individual, classes in sorted(answers.types.items()):
        for c in sorted(classes):
            if model.individuals[individual] not in ext(c):
                wrong.append(f"{individual} type {c}")
    for s, p, o in sorted(answers.edges):
        pair = (model.individuals[s], model.individuals[o])
        if pair not in model.roles.get(p, set()):
            wrong.append(f"{p}({s}, {o})")
    for s, p, value in sorted(answers.data):
        if (model.individuals[s], om.literal_value(value)) not in model.data.get(p, set()):
            wrong.append(f"{p}({s}, {value!r})")
    return wrong
