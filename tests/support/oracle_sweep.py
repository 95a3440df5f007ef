"""Opt-in wide comparison of the session with the brute-force oracle.

CI runs a few hundred seeds; this tool runs as many as asked, with larger
programs and every configuration, in worker processes. It is not collected by
pytest. Run it from the repository root with the built module:

    .venv/bin/python -m tests.support.oracle_sweep check --seeds 0:2000 --jobs 3
    .venv/bin/python -m tests.support.oracle_sweep existential --seeds 0:1000
    .venv/bin/python -m tests.support.oracle_sweep classify --seeds 0:300
    .venv/bin/python -m tests.support.oracle_sweep owl-classify --seeds 0:500
    .venv/bin/python -m tests.support.oracle_sweep horn-el --seeds 0:500
    .venv/bin/python -m tests.support.oracle_sweep owl-answers --seeds 0:2000
    .venv/bin/python -m tests.support.oracle_sweep data --seeds 0:2000
    .venv/bin/python -m tests.support.oracle_sweep different --seeds 0:500

Each disagreement is printed with its seed, configuration and program, and
the exit status is 1 when there was any.
"""

from __future__ import annotations

import argparse
import itertools
import multiprocessing
import random
import signal
import sys
import traceback
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
for path in (ROOT, ROOT / "tests" / "python"):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))

from tests.support import input_docs as d  # noqa: E402
from tests.support import oracle  # noqa: E402

TIMEOUT = 10.0
# The brute force is exponential in the program; a seed whose search has not
# ended by then is reported as a timeout (slowness of the oracle, not an
# answer) so that one seed cannot hold the sweep.
SEED_CAP = 60
BLOCKING = ["auto", "anywhere", "validated_anywhere", "ancestor"]
EXISTENTIALS = ["auto", "creation_order", "individual_reuse"]


def config_for(rng: random.Random) -> d.Config:
    return d.Config(blocking=rng.choice(BLOCKING), existentials=rng.choice(EXISTENTIALS),
                    disjunction_learning=rng.random() < 0.5, deterministic=rng.random() < 0.3,
                    force_quasi_order_classification=rng.random() < 0.3)


def describe_config(c: d.Config) -> str:
    return (f"blocking={c.blocking} existentials={c.existentials} learning={c.disjunction_learning} "
            f"deterministic={c.deterministic} quasi_order={c.force_quasi_order_classification}")


def sized_program(seed: int, at_least: int = 0) -> oracle.OProgram:
    """With at-least restrictions, clause bodies reach up to four variables
    (paths of three edges) and a third of the programs get at-most
    restrictions over successors that point back to an individual; without,
    a third get at-most restrictions among the individuals."""
    rng = random.Random(seed * 7919 + 17)
    shape = random.Random(seed * 104729 + 5)
    at_most = shape.choice([0, 0, 1, 2])
    if at_least:
        return oracle.random_program(seed, individuals=rng.randint(1, 3), concepts=rng.randint(2, 4),
                                     roles=rng.randint(1, 2), clauses=rng.randint(2, 8), facts=rng.randint(1, 4),
                                     disjunctions=rng.randint(0, 2), at_least=at_least, at_most=at_most,
                                     variables=shape.choice([3, 4]))
    return oracle.random_program(seed, individuals=rng.randint(2, 5), concepts=rng.randint(2, 5),
                                 roles=rng.randint(1, 3), clauses=rng.randint(2, 10), facts=rng.randint(1, 6),
                                 disjunctions=rng.randint(0, 3), at_most=at_most)


def check_seed(seed: int) -> list[str]:
    """Consistency, single entailment queries and the same queries as one
    batch, under a configuration drawn from the seed."""
    import test_check_oracle as t
    from _session_docs import result_records

    out = []
    rng = random.Random(seed)
    p = sized_program(seed)
    config = config_for(rng)
    session, o = t.session_for(p, config, TIMEOUT)
    head = f"seed {seed} [{describe_config(config)}]"
    try:
        (record,) = result_records(session.check(None), 1)
        expected = oracle.satisfiable(p)
        if bool(record[0]) != expected:
            return [f"{head}: consistency {bool(record[0])}, brute force {expected}\n{t.describe(p)}"]
        queries, answers = [], []
        for _ in range(rng.randint(1, 5)):
            goal = t.random_goal(rng, p)
            added = [t.negation(goal)]
            if rng.random() < 0.3:
                added.append(t.negation(t.random_goal(rng, p)))
            query = t.overlay_query(o, p, added)
            (answer,) = result_records(session.check(query), 1)
            with_query = oracle.OProgram(p.individuals, p.concepts, p.roles, p.clauses, p.facts + added,
                                         p.disjunctions, p.at_least, p.at_most)
            want = oracle.satisfiable(with_query)
            if bool(answer[0]) != want:
                out.append(f"{head}: query satisfiable {bool(answer[0])}, brute force {want}\n"
                           + t.describe(p, added))
            queries.append(query)
            answers.append(want)
        if rng.random() < 0.3:
            session.reset_query_state()
        batch = [r[0] for r in result_records(session.check_many(queries), 2)]
        if [bool(a) for a in batch] != answers:
            out.append(f"{head}: check_many {batch}, brute force {answers}\n{t.describe(p)}")
        (again,) = result_records(session.check(None), 1)
        if bool(again[0]) != expected:
            out.append(f"{head}: consistency after queries {bool(again[0])}, brute force {expected}\n{t.describe(p)}")
    finally:
        session.close()
    return out


def existential_seed(seed: int, merges: bool = False) -> list[str]:
    """At-least programs under every blocking mode and existential strategy.
    The oracle is exact only up to a few anonymous elements, so "reasoner
    satisfiable, oracle not" is reported as needing a look by hand. With
    `merges` a role is made functional, so that successors merge and the
    trees below them are pruned all the time, under a few configurations."""
    import test_check_oracle as t
    from _session_docs import result_records
    from tarnwick import exceptions

    rng = random.Random(seed)
    p = sized_program(seed, at_least=rng.randint(1, 3))
    configs = [(b, e, learning) for b, e in itertools.product(BLOCKING, EXISTENTIALS) for learning in (False, True)]
    if merges:
        v = [("var", i) for i in range(3)]
        functional = oracle.canonical_clause(oracle._Preds(p.concepts, p.roles, p.at_least),
                                             [("R", 0, v[0], v[1]), ("R", 0, v[0], v[2])], [("EQ", v[1], v[2])])
        if functional not in p.clauses:
            p.clauses.append(functional)
        configs = rng.sample(configs, 6)
    expected = oracle.satisfiable(p)
    # Blocking on neighbourhoods one edge deep holds clauses whose body is a
    # star around one variable; deeper bodies are for the validated mode.
    shallow = oracle.star_bodies(p)
    out = []
    for blocking, existentials, learning in configs:
        config = d.Config(blocking=blocking, existentials=existentials, disjunction_learning=learning)
        session, _ = t.session_for(p, config, TIMEOUT)
        try:
            (record,) = result_records(session.check(None), 1)
        except exceptions.ReasonerTimeoutError:
            # Ancestor blocking may need a tree exponential in the
            # labels; a timeout is slowness, not a wrong answer.
            out.append(f"seed {seed} [{describe_config(config)}]: timeout")
            continue
        except Exception as error:  # noqa: BLE001 - reported with its configuration
            out.append(f"seed {seed} [{describe_config(config)}]: {error!r}\n{t.describe(p)}")
            continue
        finally:
            session.close()
        if bool(record[0]) != expected:
            limit = " (deep clause body: a documented limit)" if blocking != "validated_anywhere" and not shallow else ""
            out.append(f"seed {seed} [{describe_config(config)}]: consistency {bool(record[0])}, "
                       f"model search {expected}{limit}\n{t.describe(p)}")
    return out


def classify_seed(seed: int) -> list[str]:
    """Class and property hierarchies and realization against brute force,
    with the checks the realization implies made as single `check` calls."""
    import test_classification as tc
    from tarnwick import _native, exceptions

    rng = random.Random(seed)
    p = oracle.random_program(seed, individuals=rng.randint(1, 4), concepts=rng.randint(2, 4),
                              roles=rng.randint(1, 2), clauses=rng.randint(2, 7), facts=rng.randint(1, 4),
                              disjunctions=rng.choice([0, 0, 1, 2]), at_least=rng.choice([0, 0, 0, 1]),
                              at_most=random.Random(seed * 104729 + 5).choice([0, 0, 1]))
    if p.at_least:
        # Every subsumption test adds two individuals and the model search a
        # few anonymous elements: keep the named part small.
        p.individuals = min(p.individuals, 2)
        p.facts = [f for f in p.facts if all(t[1] < 2 for t in f[1:] if isinstance(t, tuple))]
        p.disjunctions = [dj for dj in p.disjunctions
                          if all(t[1] < 2 for a in dj for t in a[1:] if isinstance(t, tuple))]
        p.clauses = [(b, h) for b, h in p.clauses
                     if all(t[1] < 2 for a in b + h for t in a[1:] if isinstance(t, tuple) and t[0] == "ind")]
        # As the existential realization test shapes them: role atoms only in
        # bodies, so that a few anonymous elements settle every entailment.
        def produces(atom):
            return atom[0] == "R" or (atom[0] == "EQ" and seed % 2 == 0)
        p.facts = [f for f in p.facts if not produces(f)]
        p.disjunctions = [dj for dj in p.disjunctions if not any(produces(a) for a in dj)]
        p.clauses = [(body, head) for body, head in p.clauses
                     if not any(produces(a) for a in head) and not any(a[0] == "nR" for a in body)]
    config = config_for(rng)
    head = f"seed {seed} [{describe_config(config)}]"
    # Every operation of the session gets the sweep's time: a program that
    # runs without end is reported as a timeout, not a hung worker.
    config.timeout = TIMEOUT
    session, _, _ = tc.session_of(p, config, handle=_native.CancellationHandle())
    out = []
    try:
        return _classify_against_oracle(seed, p, config, session, rng, head, out)
    except exceptions.ReasonerTimeoutError:
        out.append(f"{head}: timeout")
        return out
    finally:
        session.close()


def _classify_against_oracle(seed, p, config, session, rng, head, out):
    """The comparisons of `classify_seed` on a session made for `p`."""
    import test_classification as tc
    from tarnwick import exceptions

    if not oracle.satisfiable(p):
        # The default search allows one anonymous element per at-least
        # unit; a cycle of successors can need more, so an unsatisfiable
        # verdict is claimed only when a wider search agrees.
        if p.at_least and oracle.satisfiable(p, extra=3):
            return out
        for call in (session.classify_classes, session.classify_object_properties, session.realize):
            try:
                call()
                out.append(f"{head}: {call.__name__} answered for an unsatisfiable program\n"
                           + describe(p))
            except exceptions.InconsistentOntologyError:
                pass
        return out
    order = ["classes", "roles", "realize"]
    rng.shuffle(order)
    classes = None
    hierarchies = {"classes": ("class", tc.class_leq, session.classify_classes),
                   "roles": ("role", tc.role_leq, session.classify_object_properties)}
    for step in order:
        if step in hierarchies:
            name, relation, classify = hierarchies[step]
            leq, elements, top, bottom = relation(p)
            got = tc.decode_hierarchy(classify())
            want = tc.reduced_hierarchy(elements, leq, top, bottom)
            if got != want and name == "class" and only_infinite_models_may_differ(p) and \
                    hierarchy_pairs(got) <= hierarchy_pairs(want):
                out.append(f"{head}: {name} hierarchy {got}, brute force {want} ({FINITE_SEARCH})\n{describe(p)}")
            elif got != want:
                out.append(f"{head}: {name} hierarchy {got}, brute force {want}\n{describe(p)}")
            if step == "classes":
                classes = got
        else:
            if classes is None:
                realized = tc.decode_realization(session.realize())
                classes = tc.decode_hierarchy(session.classify_classes())
            else:
                realized = tc.decode_realization(session.realize())
            groups, direct, objects, _, different = realized
            want = tc.oracle_realization(p, classes)
            if (groups, direct, objects) != want:
                out.append(f"{head}: realization {(groups, direct, objects)}, brute force {want}\n"
                           f"{describe(p)}")
            want_different = oracle_different_pairs(p, want[0])
            if different != want_different:
                out.append(f"{head}: different-from pairs {different}, brute force {want_different}\n"
                           f"{describe(p)}")
    return out


FINITE_SEARCH = "classes the finite search finds empty may have infinite models only; needs a look"


def only_infinite_models_may_differ(p: oracle.OProgram) -> bool:
    """Whether `p` bounds the predecessors through a role that one of its
    at-least restrictions counts successors of. Such a program may make a
    class satisfiable in infinite models only (C with two r-successors in C,
    each with at most one r-predecessor in C: a tree without end), which a
    search of small finite models takes for unsatisfiable."""
    counted = {role for role, _, _, _ in p.at_least}
    return any(role >= p.roles and role - p.roles in counted for role, _, _ in p.at_most)


def hierarchy_pairs(hierarchy) -> set:
    """The (lower, upper) element pairs of a decoded hierarchy."""
    groups, edges, _, _ = hierarchy
    above = {g: {g} for g in range(len(groups))}
    changed = True
    while changed:
        changed = False
        for child, parent in edges:
            if not above[parent] <= above[child]:
                above[child] |= above[parent]
                changed = True
    return {(a, b) for g, members in enumerate(groups) for a in members
            for h in above[g] for b in groups[h]}


def oracle_different_pairs(p: oracle.OProgram, groups) -> list:
    """The (left, right) group pairs of `p` whose representatives no model
    makes equal, by brute force."""
    def entailed(facts):
        return not oracle.satisfiable(oracle.OProgram(p.individuals, p.concepts, p.roles, p.clauses, p.facts + facts,
                                                      p.disjunctions, p.at_least, p.at_most))

    # Realization looks for different-from pairs only where the program uses
    # inequalities at all (a documented shortcut, as in test_classification).
    uses_inequality = any(f[0] == "NE" for f in p.facts) or any(
        a[0] == "NE" for _, head in p.clauses for a in head) or any(a[0] == "NE" for dj in p.disjunctions for a in dj)
    if not uses_inequality:
        return []
    reps = [g[0] for g in groups]
    return [(a, b) for a in range(len(reps)) for b in range(a + 1, len(reps))
            if entailed([("EQ", ("ind", reps[a]), ("ind", reps[b]))])]


def owl_classify_seed(seed: int) -> list[str]:
    """Class subsumptions of a small random ontology (nominals reached
    through existentials, inverse existentials and conjunctions on the left:
    `owl_models.random_nominal_tbox`) against two references for every pair:
    see `classify_against_models`."""
    from tests.support import owl_models as om

    rng = random.Random(seed)
    axioms = om.random_nominal_tbox(seed, classes=rng.randint(3, 4), individuals=rng.randint(1, 2),
                                    axioms=rng.randint(3, 7))
    return classify_against_models(seed, axioms, config_for(rng), small_models=False)


def horn_el_seed(seed: int) -> list[str]:
    """Consistency and class subsumptions of a small random EL ontology with
    individuals (`owl_models.random_horn_el_ontology`, whose existentials
    the reasoner meets with shared elements), every fourth seed with one
    axiom that takes it out of that shape, against the model search: see
    `classify_against_models`."""
    from tests.support import owl_models as om

    rng = random.Random(seed)
    near_miss = om.HORN_EL_NEAR_MISSES[(seed // 4) % 3] if seed % 4 == 3 else None
    axioms = om.random_horn_el_ontology(seed, classes=rng.randint(3, 4), individuals=rng.randint(1, 2),
                                        axioms=rng.randint(4, 8), near_miss=near_miss)
    return classify_against_models(seed, axioms, config_for(rng), small_models=True)


def classify_against_models(seed: int, axioms: list, config, small_models: bool) -> list[str]:
    """The answers of an ontology's session against two references for
    every pair (sub, sup), sub a class or owl:Thing and sup a class or
    owl:Nothing: the consistency of the ontology with a fresh named instance
    of sub and not sup (the session's own check, not a subsumption query),
    and a brute-force model search for that instance. A model found refutes
    the subsumption; none up to four elements while the reasoner answers
    "not subsumed" is only reported as needing a look. The ontology's own
    consistency, instances and subsumptions are held against a model of it
    when one exists; with `small_models` (ontologies whose models stay
    small), one without a model of up to five elements must be found
    inconsistent."""
    from tarnwick import exceptions
    from tests.support import encoded_answers as ea
    from tests.support import owl_models as om

    config.timeout = TIMEOUT
    head = f"seed {seed} [{describe_config(config)}]"
    shown = f"axioms: {axioms}"

    def session_of(extra=()):
        return ea.build_session(ea.writer_of(list(axioms) + list(extra)).whole(), config=config)

    try:
        session = session_of()
    except exceptions.OntologyProfileError:
        return []
    out = []
    try:
        found = ea.answers_of(session)
    except exceptions.ReasonerTimeoutError:
        return [f"{head}: timeout"]
    finally:
        session.close()
    model = om.find_model(axioms, max_size=4)
    if not found.consistent:
        if model is not None:
            out.append(f"{head}: inconsistent although a model exists\n{shown}")
        return out
    if small_models and model is None and om.find_model(axioms, max_size=5) is None:
        out.append(f"{head}: consistent, but no model of up to five elements (needs a look)\n{shown}")
    if model is not None:
        out += [f"{head}: {wrong} is false in a model\n{shown}" for wrong in ea.falsified_in(model, found)]
    names = sorted({c for a in axioms for c in om.entities([a])["class"]})
    w = ("ind", "w")
    for sub in names + ["owl:Thing"]:
        for sup in names + ["owl:Nothing"]:
            if sub == sup:
                continue
            extra = [("classassertion", ("thing",) if sub == "owl:Thing" else ("class", sub), w)]
            if sup != "owl:Nothing":
                extra.append(("classassertion", ("not", ("class", sup)), w))
            if sub == "owl:Thing" and sup == "owl:Nothing":
                continue
            claimed = (sub, sup) in found.subsumptions
            reduction = session_of(extra)
            try:
                reduced = reduction.check(None)[64] != 1
            except exceptions.ReasonerTimeoutError:
                out.append(f"{head}: timeout")
                continue
            finally:
                reduction.close()
            witness = om.find_model(list(axioms) + extra, max_size=4)
            pair = f"{sub} below {sup}"
            if claimed != reduced:
                out.append(f"{head}: {pair}: hierarchy {claimed}, consistency of an instance says {reduced}\n{shown}")
            elif witness is not None and claimed:
                out.append(f"{head}: {pair} claimed, but a model has an instance of {sub} outside {sup}\n{shown}")
            elif witness is None and not claimed:
                out.append(f"{head}: {pair} not claimed, no counterexample up to four elements "
                           f"(a documented limit of the search; needs a look)\n{shown}")
    return out


def _broad_ontology(seed: int, rng: random.Random, wide: bool, datatypes: bool = False, top: bool = False,
                    more_roles: bool = False) -> list:
    """`owl_models.random_ontology` with its sizes drawn from `rng`."""
    from tests.support import owl_models as om

    return om.random_ontology(seed, classes=rng.randint(2, 4), roles=rng.randint(1, 3), individuals=rng.randint(2, 3),
                              axioms=rng.randint(4, 9), wide=wide, datatypes=datatypes, top=top,
                              more_roles=more_roles)


def _random_cut(axioms: list, rng: random.Random) -> list:
    """The axioms' indices (declarations included) cut at random into two
    to four slices; empty slices are left out."""
    from tests.support import owl_models as om

    n = len(om.declarations(axioms)) + len(axioms)
    k = rng.randint(2, 4)
    owner = [rng.randrange(k) for _ in range(n)]
    return [part for part in ([i for i in range(n) if owner[i] == j] for j in range(k)) if part]


def _owl_answers_or_report(axioms: list, config, head: str):
    """The answers of a session of the axioms, or, when there are none to
    hold, the seed's report: nothing for an ontology the profile check
    refuses or whose universal edges the session refuses to read, a
    timeout."""
    from tarnwick import exceptions
    from tests.support import encoded_answers as ea

    try:
        return ea.answers_for(axioms, config=config), None
    except exceptions.OntologyProfileError:
        return None, []
    except exceptions.FeatureNotImplementedError as refused:
        if refused.feature_id != "top_object_property_edges":
            raise
        return None, []
    except exceptions.ReasonerTimeoutError:
        return None, [f"{head}: timeout"]


def _falsified_reports(model, found, head: str, shown: str) -> list[str]:
    from tests.support import encoded_answers as ea

    if model is None:
        return []
    return [f"{head}: {wrong} is false in a model\n{shown}" for wrong in ea.falsified_in(model, found)]


def owl_answers_seed(seed: int) -> list[str]:
    """Consistency, class hierarchy, types and property edges of a small
    random ontology through the encoded road, held against a model of it:
    the broad generator (`owl_models.random_ontology`: Boolean expressions,
    nominals, restrictions and counts up to 2, inverses, chains and role
    characteristics, one data property; every other one also with data
    restrictions, disjoint unions, keys, reflexive roles and individual
    equalities, every third one with owl:topObjectProperty in place of
    some roles, every other one with self restrictions, the bottom
    property and equivalent and disjoint properties) on even seeds, the
    counting one
    (`owl_models.random_counting_ontology`, plain and wide, every third one
    with role characteristics and individual fillers) on odd seeds,
    where a consistent answer without a model of up to seven elements needs
    a look, since that generator keeps models small. Every eighth seed is
    also cut into three slices on the item road, which must answer alike."""
    from tarnwick import exceptions
    from tests.support import encoded_answers as ea
    from tests.support import owl_models as om

    rng = random.Random(seed)
    config = config_for(rng)
    config.timeout = TIMEOUT
    head = f"seed {seed} [{describe_config(config)}]"
    counting = seed % 2 == 1
    if counting:
        fresh = om.COUNTING_FRESH_VALUES
        axioms = om.random_counting_ontology(seed // 2, individuals=rng.randint(1, 3), axioms=rng.randint(4, 8),
                                             wide=seed % 4 == 3, characteristics=seed % 3 == 0)
    else:
        fresh = om.DEFAULT_FRESH_VALUES
        axioms = _broad_ontology(seed // 2, rng, wide=seed % 4 == 2, top=seed % 6 == 4, more_roles=seed % 4 == 0)
    shown = f"axioms: {axioms}"
    found, report = _owl_answers_or_report(axioms, config, head)
    if found is None:
        return report
    out = []
    if seed % 8 == 0:
        n = len(om.declarations(axioms)) + len(axioms)
        parts = [list(range(i, n, 3)) for i in range(3) if list(range(i, n, 3))]
        try:
            if ea.answers_for(axioms, "bytearray", parts, config) != found:
                out.append(f"{head}: three slices on the item road answer otherwise than one\n{shown}")
        except exceptions.ReasonerTimeoutError:
            out.append(f"{head}: timeout")
    model = om.find_model(axioms, max_size=4, fresh_values=fresh)
    if model is None and counting and found.consistent:
        # Counts over a role and its inverse can ask for six or seven
        # elements, and data counts for more integers than the ontology
        # names; the search for those is still quick.
        model = om.find_model(axioms, max_size=7, fresh_values=fresh + (("int", 1002), ("int", 1003)))
        if model is None:
            out.append(f"{head}: consistent, but no model of up to seven elements "
                       f"(a documented limit of the search; needs a look)\n{shown}")
    return out + _falsified_reports(model, found, head, shown)


def owl_rewrites_seed(seed: int) -> list[str]:
    """A small random ontology (the broad generator, wide on odd seeds, or
    every third seed the data generator with Boolean ranges) against the same axioms written otherwise with the same meaning
    (`owl_models.rewrite_equivalently`), against both sets at once, and
    against the axioms with every entity renamed in another order, and
    against the rewritten axioms cut at random into slices on the item road:
    all must compile alike and give the same consistency, hierarchy, types
    and property values."""
    from tarnwick import exceptions
    from tests.support import encoded_answers as ea
    from tests.support import owl_models as om

    rng = random.Random(seed)
    config = config_for(rng)
    config.disjunction_learning = True
    config.timeout = TIMEOUT
    head = f"seed {seed} [{describe_config(config)}]"
    if seed % 3 == 2:
        axioms = om.random_data_ontology(seed, axioms=rng.randint(3, 7), booleans=True)
    else:
        axioms = _broad_ontology(seed, rng, wide=seed % 2 == 1)
    rewritten = om.rewrite_equivalently(axioms, seed)

    def answers(axs, parts=None):
        return ea.answers_for(axs, "bytes" if parts is None else "bytearray", parts, config)

    try:
        found = answers(axioms)
    except exceptions.OntologyProfileError:
        return []
    except exceptions.ReasonerTimeoutError:
        return [f"{head}: timeout"]
    # A session realizes the values of its own literals only, and bounds of
    # the other strictness write other literals.
    common = om.literal_values(axioms) & om.literal_values(rewritten)
    found = ea.with_values(found, common)
    renamed, mapping = om.rename_entities(axioms, seed)
    back = {new: old for old, new in mapping.items()}
    # The rewritten axioms again, cut at random into two to four slices
    # (declarations included) on the item road.
    parts = _random_cut(rewritten, rng) or None
    out = []
    for name, other, cut in (("rewritten", rewritten, None), ("both", list(axioms) + rewritten, None),
                             ("renamed", renamed, None), ("sliced", rewritten, parts)):
        try:
            theirs = answers(other, cut)
            if name == "renamed":
                theirs = ea.rename_answers(theirs, back)
            theirs = ea.with_values(theirs, common)
        except exceptions.ReasonerTimeoutError:
            out.append(f"{head}: timeout")
            continue
        except exceptions.TarnwickError as error:
            out.append(f"{head}: the {name} axioms raise {type(error).__name__}: {error}\n"
                       f"axioms: {axioms}\n{name}: {other}")
            continue
        if theirs != found:
            out.append(f"{head}: the {name} axioms answer otherwise\naxioms: {axioms}\n{name}: {other}\n"
                       f"original: {found}\n{name}: {theirs}")
    return out


def owl_datatypes_seed(seed: int) -> list[str]:
    """A small random ontology over the wider datatype map (numbers of
    every integer type, decimals and rationals in several lexical forms,
    strings with lengths and patterns, booleans, rdfs:Literal, inclusive
    and exclusive bounds, enumerations, complements, and on even seeds
    nested data Booleans) held against a model of it found over the
    ontology's values and a fixed set of others; a consistent answer
    without a model of up to four elements needs a look, since the set of
    values a model may use is finite. Every third seed draws the broad
    generator (wide) with these data ranges and literals instead. Odd seeds
    must also answer alike when rewritten with the same meaning (alone and
    beside the original axioms), and every fourth seed when cut at random
    into slices on the item road."""
    from tarnwick import exceptions
    from tests.support import encoded_answers as ea
    from tests.support import owl_models as om

    rng = random.Random(seed)
    config = config_for(rng)
    config.timeout = TIMEOUT
    head = f"seed {seed} [{describe_config(config)}]"
    if seed % 3 == 2:
        axioms = _broad_ontology(seed, rng, wide=True, datatypes=True)
    else:
        axioms = om.random_data_ontology(seed, axioms=rng.randint(3, 8), booleans=seed % 2 == 0, datatypes=True)
    shown = f"axioms: {axioms}"
    found, report = _owl_answers_or_report(axioms, config, head)
    if found is None:
        return report
    out = []
    if seed % 4 == 0:
        # Literals of one value written in different slices meet in the
        # merge of literal mappings.
        parts = _random_cut(axioms, rng)
        try:
            if ea.answers_for(axioms, "bytearray", parts, config) != found:
                out.append(f"{head}: {len(parts)} slices on the item road answer otherwise than one\n{shown}")
        except exceptions.ReasonerTimeoutError:
            out.append(f"{head}: timeout")
    if seed % 2 == 1:
        rewritten = om.rewrite_equivalently(axioms, seed)
        common = om.literal_values(axioms) & om.literal_values(rewritten)
        # Both sets at once write one value in several lexical forms.
        for name, other in (("rewritten", rewritten), ("both", axioms + rewritten)):
            try:
                theirs = ea.answers_for(other, config=config)
                if ea.with_values(theirs, common) != ea.with_values(found, common):
                    out.append(f"{head}: the {name} axioms answer otherwise\n{shown}\nrewritten: {rewritten}")
            except exceptions.ReasonerTimeoutError:
                out.append(f"{head}: timeout")
            except exceptions.TarnwickError as error:
                out.append(f"{head}: the {name} axioms raise {type(error).__name__}: {error}\n{shown}\n"
                           f"rewritten: {rewritten}")
    try:
        # An inconsistent answer asks for a proof that no model exists,
        # which the search may not finish: it looks for a while only.
        model = om.find_model(axioms, max_size=4, fresh_values=om.DATATYPE_FRESH_VALUES,
                              decisions=None if found.consistent else 20000)
    except om.SearchGaveUp:
        model = None
    if model is None and found.consistent and seed % 3 == 2:
        # Counts over a role and its inverse can ask for more elements.
        model = om.find_model(axioms, max_size=6, fresh_values=om.DATATYPE_FRESH_VALUES)
    if model is None and found.consistent:
        out.append(f"{head}: consistent, but no model of up to four (broad: six) elements over the values offered "
                   f"(a documented limit of the search; needs a look)\n{shown}")
    return out + _falsified_reports(model, found, head, shown)


def data_seed(seed: int) -> list[str]:
    """Data-property hierarchies and realized data targets against pairwise
    check queries, as the tests run them, over any number of seeds."""
    import test_classification as tc

    out = []
    for test in (tc.test_data_property_hierarchy_matches_pairwise_check_queries,
                 tc.test_realized_data_targets_match_check_queries):
        try:
            test(seed)
        except AssertionError as error:
            out.append(f"seed {seed}: {test.__name__} failed\n{error}")
    return out


def describe(p: oracle.OProgram) -> str:
    import test_check_oracle as t
    return t.describe(p)


def merges_seed(seed: int) -> list[str]:
    return existential_seed(seed, merges=True)


def different_seed(seed: int) -> list[str]:
    """Realization's different-from pairs against brute force, on programs
    whose individuals are joined by role facts, named in clause bodies and
    counted by at-least restrictions: where a model of the program can or
    cannot take two individuals as one without any query. A pair the session
    leaves undecided that the bounded search calls different is searched
    again with more anonymous elements before it is reported."""
    import test_classification as tc
    from tarnwick import _native, exceptions

    rng = random.Random(seed)
    p = oracle.random_program(seed, individuals=rng.randint(3, 6), concepts=rng.randint(2, 3),
                              roles=rng.randint(1, 2), clauses=rng.randint(2, 6), facts=rng.randint(2, 7),
                              disjunctions=rng.choice([0, 0, 1]), at_least=rng.choice([0, 1, 2]),
                              at_most=rng.choice([0, 0, 1]))
    # The pairs are looked for only where the program uses inequalities.
    if p.individuals >= 2 and not any(f[0] == "NE" for f in p.facts):
        p.facts.append(("NE", ("ind", 0), ("ind", p.individuals - 1)))
    # Shapes the random draws rarely make, each of which a merge of two
    # individuals in a model can break: edges between individuals (a loop
    # after the merge), bodies that read loops, and bodies that name an
    # individual, through an equality or a role atom.
    extra = random.Random(seed * 7919 + 3)
    preds = oracle._Preds(p.concepts, p.roles, p.at_least)
    x, y = ("var", 0), ("var", 1)

    def ind():
        return ("ind", extra.randrange(p.individuals))

    for _ in range(extra.choice([0, 1, 2])):
        p.facts.append(("R", extra.randrange(p.roles), ind(), ind()))
    # Choices between keeping two individuals apart and something else: the
    # session's model may take the inequality where another model would not,
    # so a pair is joined only in the model of some merge query.
    for _ in range(extra.choice([0, 0, 1, 2])):
        a, b = ind(), ind()
        if a != b:
            other = extra.choice([("C", extra.randrange(p.concepts), ind()), ("NE", ind(), ind())])
            if other[0] != "NE" or other[1] != other[2]:
                p.disjunctions.append([oracle._order_pair(("NE", a, b)), oracle._order_pair(other)])
    shapes = [([("R", extra.randrange(p.roles), x, x)], []),
              ([("R", extra.randrange(p.roles), x, x)], [("C", extra.randrange(p.concepts), x)]),
              ([("C", extra.randrange(p.concepts), x), ("EQ", x, ind())], []),
              ([("C", extra.randrange(p.concepts), x), ("EQ", x, ind())], [("nC", extra.randrange(p.concepts), x)]),
              ([("C", extra.randrange(p.concepts), x), ("R", extra.randrange(p.roles), x, ind())], []),
              ([("R", extra.randrange(p.roles), x, y), ("R", extra.randrange(p.roles), y, x)], [])]
    for body, clause_head in extra.sample(shapes, extra.choice([0, 1, 2, 3])):
        clause = oracle.canonical_clause(preds, body, clause_head)
        if clause is not None and clause not in p.clauses:
            p.clauses.append(clause)
    if not oracle.satisfiable(p):
        return []
    config = config_for(rng)
    head = f"seed {seed} [{describe_config(config)}]"
    config.timeout = TIMEOUT
    session, _, _ = tc.session_of(p, config, handle=_native.CancellationHandle())
    try:
        groups, _, _, _, different = tc.decode_realization(session.realize())
    except exceptions.ReasonerTimeoutError:
        return [f"{head}: timeout"]
    finally:
        session.close()
    want = oracle_different_pairs(p, groups)
    out = []
    for pair in sorted(set(different) ^ set(want)):
        a, b = (groups[pair[0]][0], groups[pair[1]][0])
        if pair in want:
            merged = oracle.OProgram(p.individuals, p.concepts, p.roles, p.clauses,
                                     p.facts + [("EQ", ("ind", a), ("ind", b))], p.disjunctions, p.at_least, p.at_most)
            if p.at_least and oracle.satisfiable(merged, extra=5):
                continue
        out.append(f"{head}: different-from pair {pair} session {pair in different}, brute force {pair in want}\n"
                   f"{describe(p)}")
    return out


KINDS = {"check": check_seed, "existential": existential_seed, "merges": merges_seed, "classify": classify_seed,
         "different": different_seed,
         "owl-classify": owl_classify_seed, "owl-answers": owl_answers_seed,
         "owl-rewrites": owl_rewrites_seed, "owl-datatypes": owl_datatypes_seed, "horn-el": horn_el_seed,
         "data": data_seed}


class SeedCapReached(Exception):
    pass


def _cap_reached(signum, frame):
    raise SeedCapReached


def _run(job):
    kind, seed, cap = job
    signal.signal(signal.SIGALRM, _cap_reached)
    signal.alarm(cap)
    try:
        return seed, KINDS[kind](seed)
    except Exception as error:  # noqa: BLE001 - a crash of one seed is a finding, not the end of the sweep
        # The cap can go off while the module turns a native error into an
        # exception, which then reports the failed mapping instead.
        if isinstance(error, SeedCapReached) or "SeedCapReached" in str(error):
            return seed, [f"seed {seed}: over the {cap} s cap of a seed: timeout"]
        return seed, [f"seed {seed}: {kind} raised\n{traceback.format_exc()}"]
    finally:
        signal.alarm(0)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("--seeds", default="0:1000", help="start:stop")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=TIMEOUT, help="seconds per check")
    parser.add_argument("--seed-cap", type=int, default=SEED_CAP, help="seconds per seed, brute force included")
    args = parser.parse_args(argv)
    globals()["TIMEOUT"] = args.timeout
    start, stop = map(int, args.seeds.split(":"))
    jobs = [(args.kind, s, args.seed_cap) for s in range(start, stop)]
    found = timeouts = limits = infinite = 0
    slow = []
    with multiprocessing.Pool(args.jobs) as pool:
        for done, (seed, problems) in enumerate(pool.imap_unordered(_run, jobs, chunksize=4), 1):
            for problem in problems:
                if problem.endswith(": timeout"):
                    timeouts += 1
                    slow.append(seed)
                elif "a documented limit" in problem.split("\n", 1)[0]:
                    limits += 1
                elif FINITE_SEARCH in problem.split("\n", 1)[0]:
                    infinite += 1
                else:
                    found += 1
                print(problem, "\n", flush=True)
            if done % 200 == 0:
                print(f"... {done}/{len(jobs)} seeds, {found} disagreements", file=sys.stderr, flush=True)
    print(f"{args.kind}: {len(jobs)} seeds, {found} disagreements, {timeouts} timeouts, "
          f"{limits} answers of unvalidated blocking on deep clause bodies, "
          f"{infinite} class hierarchies where only infinite models may differ", flush=True)
    if slow:
        print("seeds that timed out: " + " ".join(map(str, sorted(set(slow)))), flush=True)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
