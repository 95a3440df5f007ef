"""Konclude as the peer reasoner of tests and benchmarks.

:func:`classify` runs ``Konclude classification -i FILE.ofn -o OUT -w 2`` on
an ontology in functional syntax and reads the class hierarchy it writes
(OWL/XML: SubClassOf pairs of direct subsumptions and EquivalentClasses
groups, owl:Nothing's group being the unsatisfiable classes) into a
:class:`Classification`. An inconsistent ontology has no hierarchy; Konclude
says so in its log, and the result says ``consistent=False``.
:func:`realize` runs ``Konclude realization`` the same way and reads the
ClassAssertion pairs it writes into a :class:`Realization`.

Konclude (0.7.0, as Debian ships it) refuses every
``Declaration(AnnotationProperty(...))`` ("Couldn't match parameters for
'Declaration'-Expression") and some annotation assertions, and then either
crashes or answers without the rest of the file. Annotations mean nothing to
the logic, so :func:`logical_text` gives it the ontology without them,
through this project's own reader and printer; :func:`classify` does that by
default. Konclude also logs failed processing steps and then answers
"consistent" regardless; such a run raises :class:`KoncludeError` instead.
"""

from __future__ import annotations

import shutil
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, FrozenSet, List, Set, Tuple, Union

from . import owl_functional as of

__all__ = ["KoncludeError", "Classification", "Realization", "executable", "classify", "consistent", "best_of",
           "read_hierarchy", "read_types", "realize", "best_realization", "logical_text"]

OWL_NS = "http://www.w3.org/2002/07/owl#"
THING = OWL_NS + "Thing"
NOTHING = OWL_NS + "Nothing"


class KoncludeError(RuntimeError):
    pass


@dataclass
class Classification:
    """What Konclude answered. `direct` holds its (sub, super) pairs and
    `equivalent` its groups of equivalent classes, as written; `classes`
    every class it declared."""
    consistent: bool
    classes: Set[str] = field(default_factory=set)
    direct: Set[Tuple[str, str]] = field(default_factory=set)
    equivalent: List[FrozenSet[str]] = field(default_factory=list)
    seconds: float = 0.0

    def subsumptions(self) -> Set[Tuple[str, str]]:
        """Every (sub, super) pair of distinct classes that holds: the
        reflexive-transitive closure of the direct pairs and equivalences,
        owl:Nothing below and owl:Thing above every class."""
        classes = set(self.classes) | {THING, NOTHING}
        edges: Dict[str, Set[str]] = {c: set() for c in classes}
        for sub, sup in self.direct:
            edges.setdefault(sub, set()).add(sup)
            edges.setdefault(sup, set())
        for group in self.equivalent:
            members = sorted(group)
            for a in members:
                edges.setdefault(a, set()).update(m for m in members if m != a)
        for c in list(edges):
            edges[c].add(THING)
            edges[NOTHING].add(c)
        out: Set[Tuple[str, str]] = set()
        for start in edges:
            seen, todo = {start}, [start]
            while todo:
                for nxt in edges[todo.pop()]:
                    if nxt not in seen:
                        seen.add(nxt)
                        todo.append(nxt)
            out.update((start, sup) for sup in seen if sup != start)
        return out

    def unsatisfiable(self) -> Set[str]:
        return {c for group in self.equivalent if NOTHING in group for c in group} - {NOTHING}


def executable() -> str:
    found = shutil.which("Konclude")
    if found is None:
        raise KoncludeError("Konclude is not installed (scripts/setup installs the Debian package konclude)")
    return found


def _iri(element: ET.Element, prefixes: Dict[str, str]) -> str:
    if "IRI" in element.attrib:
        return element.attrib["IRI"]
    abbreviated = element.attrib.get("abbreviatedIRI")
    if abbreviated is None or ":" not in abbreviated:
        raise KoncludeError(f"a class without an IRI in Konclude's hierarchy: {element.attrib}")
    prefix, _, local = abbreviated.partition(":")
    if prefix not in prefixes:
        raise KoncludeError(f"undeclared prefix {prefix!r} in Konclude's hierarchy")
    return prefixes[prefix] + local


def read_hierarchy(text: str, consistent: bool = True) -> Classification:
    """The hierarchy of Konclude's OWL/XML output."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as err:
        raise KoncludeError(f"Konclude's hierarchy is not XML: {err}") from None
    q = lambda name: f"{{{OWL_NS}}}{name}"  # noqa: E731
    prefixes = {p.attrib["name"]: p.attrib["IRI"] for p in root.iter(q("Prefix"))}
    result = Classification(consistent=consistent)
    for element in root:
        classes = [_iri(c, prefixes) for c in element if c.tag == q("Class")]
        if element.tag == q("Declaration"):
            result.classes.update(classes)
        elif element.tag == q("SubClassOf"):
            if len(classes) != 2:
                raise KoncludeError("a SubClassOf of Konclude's hierarchy does not hold two classes")
            result.direct.add((classes[0], classes[1]))
        elif element.tag == q("EquivalentClasses"):
            result.equivalent.append(frozenset(classes))
        else:
            continue
        result.classes.update(classes)
    return result


# Under load Konclude now and then takes a functional-syntax file for XML and
# fails on its first byte ("XML parsing error at 1:1"), though the same file
# reads fine again at once: that run says nothing about the ontology. Under
# a heavy load six misreads in a row have been seen, so the repeats wait a
# little longer each time.
_MISREAD_AS_XML = "XML parsing error at 1:1"
_ATTEMPTS = 10


def _run(command: list, timeout: float) -> subprocess.CompletedProcess:
    """One Konclude run whose input was read as written (a run that misread
    the file as XML is repeated, at most `_ATTEMPTS` times in all)."""
    for attempt in range(_ATTEMPTS):
        if attempt:
            time.sleep(0.25 * attempt)
        run = subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=False)
        if _MISREAD_AS_XML not in run.stdout + run.stderr:
            break
    return run


def _refuse_failed_steps(log: str, what: str) -> None:
    """Konclude logs a failed processing step as an error and then goes on
    to answer "consistent" (or writes no hierarchy): such an answer is no
    answer."""
    failed = [line for line in log.splitlines() if line.startswith("{error}")]
    if failed:
        raise KoncludeError(f"Konclude failed a processing step on {what}: {failed[0]}")



_ANNOTATION_AXIOMS = {"AnnotationAssertion", "SubAnnotationPropertyOf", "AnnotationPropertyDomain",
                      "AnnotationPropertyRange"}


def logical_text(onto: "of.Ontology") -> str:
    """The ontology in functional syntax without its annotations, annotation
    axioms and annotation-property declarations."""
    axioms = [of.Expr(a.name, a.args) for a in onto.axioms
              if a.name not in _ANNOTATION_AXIOMS
              and not (a.name == "Declaration" and a.args[0].kind == "annotation_property")]
    return of.to_text(of.Ontology(iri=onto.iri, version_iri=onto.version_iri, axioms=axioms, name=onto.name))


def classify(path: Union[str, Path], workers: int = 2, timeout: float = 600.0,
             as_written: bool = False) -> Classification:
    """Runs Konclude's classification on one functional-syntax file (by
    default on its :func:`logical_text`; `as_written` hands it the file)."""
    konclude = executable()
    source = Path(path)
    with tempfile.TemporaryDirectory(prefix="konclude-") as tmp:
        if not as_written:
            copy = Path(tmp) / (source.stem + ".ofn")
            copy.write_text(logical_text(of.parse_file(source)), encoding="utf-8")
            source = copy
        elif source.suffix != ".ofn":
            copy = Path(tmp) / (source.stem + ".ofn")
            shutil.copyfile(source, copy)
            source = copy
        out = Path(tmp) / "hierarchy.owl.xml"
        started = time.monotonic()
        try:
            run = _run([konclude, "classification", "-i", str(source), "-o", str(out), "-w", str(workers)], timeout)
        except subprocess.TimeoutExpired:
            raise KoncludeError(f"Konclude did not classify {path} within {timeout} s") from None
        seconds = time.monotonic() - started
        log = run.stdout + run.stderr
        if run.returncode != 0:
            raise KoncludeError(f"Konclude failed on {path} (exit {run.returncode}): {log[-2000:]}")
        if "is inconsistent" in log:
            # A failed consistency step comes with this answer; it is the
            # answer, not a failure.
            result = Classification(consistent=False)
        else:
            _refuse_failed_steps(log, str(path))
            if not out.exists():
                raise KoncludeError(f"Konclude wrote no hierarchy for {path}: {log[-2000:]}")
            result = read_hierarchy(out.read_text(encoding="utf-8"))
    result.seconds = seconds
    return result


@dataclass
class Realization:
    """What Konclude's realization answered: `types` maps each named
    individual it wrote to the classes it asserted of it, as written."""
    consistent: bool
    types: Dict[str, Set[str]] = field(default_factory=dict)
    seconds: float = 0.0

    def closed_types(self, hierarchy: Classification) -> Dict[str, Set[str]]:
        """Every class each individual is an instance of, owl:Thing included:
        the written types closed upwards under `hierarchy`, so the answer
        compares the same whether Konclude wrote direct types or all of
        them."""
        above: Dict[str, Set[str]] = {}
        for sub, sup in hierarchy.subsumptions():
            above.setdefault(sub, set()).add(sup)
        return {individual: set(classes).union(*(above.get(c, set()) for c in classes)) | {THING}
                for individual, classes in self.types.items()}


def read_types(text: str, consistent: bool = True) -> Realization:
    """The individuals' types of Konclude's OWL/XML realization output."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError as err:
        raise KoncludeError(f"Konclude's realization is not XML: {err}") from None
    q = lambda name: f"{{{OWL_NS}}}{name}"  # noqa: E731
    prefixes = {p.attrib["name"]: p.attrib["IRI"] for p in root.iter(q("Prefix"))}
    result = Realization(consistent=consistent)
    for element in root:
        individuals = [_iri(i, prefixes) for i in element if i.tag == q("NamedIndividual")]
        if element.tag == q("Declaration"):
            for individual in individuals:
                result.types.setdefault(individual, set())
        elif element.tag == q("ClassAssertion"):
            classes = [_iri(c, prefixes) for c in element if c.tag == q("Class")]
            if len(classes) != 1 or len(individuals) != 1:
                raise KoncludeError("a ClassAssertion of Konclude's realization does not hold one class and "
                                    "one named individual")
            result.types.setdefault(individuals[0], set()).add(classes[0])
    return result


def realize(path: Union[str, Path], workers: int = 2, timeout: float = 600.0,
            as_written: bool = False) -> Realization:
    """Runs Konclude's realization on one functional-syntax file (by default
    on its :func:`logical_text`; `as_written` hands it the file)."""
    konclude = executable()
    source = Path(path)
    with tempfile.TemporaryDirectory(prefix="konclude-") as tmp:
        if not as_written or source.suffix != ".ofn":
            copy = Path(tmp) / (source.stem + ".ofn")
            if as_written:
                shutil.copyfile(source, copy)
            else:
                copy.write_text(logical_text(of.parse_file(source)), encoding="utf-8")
            source = copy
        out = Path(tmp) / "types.owl.xml"
        started = time.monotonic()
        try:
            run = _run([konclude, "realization", "-i", str(source), "-o", str(out), "-w", str(workers)], timeout)
        except subprocess.TimeoutExpired:
            raise KoncludeError(f"Konclude did not realize {path} within {timeout} s") from None
        seconds = time.monotonic() - started
        log = run.stdout + run.stderr
        if run.returncode != 0:
            raise KoncludeError(f"Konclude failed on {path} (exit {run.returncode}): {log[-2000:]}")
        if "is inconsistent" in log:
            result = Realization(consistent=False)
        else:
            _refuse_failed_steps(log, str(path))
            if not out.exists():
                raise KoncludeError(f"Konclude wrote no types for {path}: {log[-2000:]}")
            result = read_types(out.read_text(encoding="utf-8"))
    result.seconds = seconds
    return result


def best_realization(path: Union[str, Path], runs: int = 3, workers: int = 2, timeout: float = 600.0,
                     as_written: bool = False) -> Realization:
    """The realization run with the least wall time of `runs` (the answers
    must agree)."""
    results = [realize(path, workers, timeout, as_written) for _ in range(runs)]
    first = results[0]
    for other in results[1:]:
        if (other.consistent, other.types) != (first.consistent, first.types):
            raise KoncludeError(f"Konclude realized {path} differently on two runs")
    return min(results, key=lambda r: r.seconds)


def consistent(onto: "of.Ontology", workers: int = 2, timeout: float = 120.0) -> bool:
    """Konclude's consistency answer for an ontology (its logical text).
    Konclude needs two workers: with one it waits forever on some
    inconsistent ontologies."""
    konclude = executable()
    with tempfile.TemporaryDirectory(prefix="konclude-") as tmp:
        source = Path(tmp) / "ontology.ofn"
        source.write_text(logical_text(onto), encoding="utf-8")
        try:
            run = _run([konclude, "consistency", "-i", str(source), "-w", str(workers)], timeout)
        except subprocess.TimeoutExpired:
            raise KoncludeError(f"Konclude did not decide consistency within {timeout} s") from None
    log = run.stdout + run.stderr
    if run.returncode == 0 and "is inconsistent" in log:
        return False
    _refuse_failed_steps(log, f"the consistency of {onto.name}")
    if run.returncode == 0 and "is consistent" in log:
        return True
    raise KoncludeError(f"Konclude gave no consistency answer (exit {run.returncode}): {log[-2000:]}")


def best_of(path: Union[str, Path], runs: int = 3, workers: int = 2) -> Classification:
    """The run with the least wall time of `runs` (the answers must agree)."""
    results: List[Classification] = [classify(path, workers) for _ in range(runs)]
    first = results[0]
    for other in results[1:]:
        if (other.consistent, other.subsumptions()) != (first.consistent, first.subsumptions()):
            raise KoncludeError(f"Konclude answered differently on two runs of {path}")
    return min(results, key=lambda r: r.seconds)
