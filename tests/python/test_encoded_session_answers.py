"""Answers of sessions built from encoded slices against a brute-force model
search of our own (random small ontologies), and a table of known answers
that need each compiled family."""

import random
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))

from tests.support import encoded_answers as ea  # noqa: E402
from tests.support import owl_models as om  # noqa: E402
from tests.support.owl_sessions import LEARNING  # noqa: E402
from tarnwick import exceptions  # noqa: E402

A, B, C, D, K = (("class", n) for n in "ABCDK")
r, s, t = (("role", n) for n in "rst")
a, b, c = (("ind", n) for n in "abc")
p = ("dataprop", "p")
INTEGER = ("datatype", "integer")


answers = ea.answers_for


# ---- brute force --------------------------------------------------------------------------------

SEEDS = range(48)


def _answered(seeds, config=None):
    """(seed, axioms, answers) of the random ontologies the profile admits."""
    for seed in seeds:
        axioms = om.random_ontology(seed)
        try:
            found = answers(axioms, config=config)
        except exceptions.OntologyProfileError:
            continue
        yield seed, axioms, found


def test_random_ontologies_agree_with_their_finite_models():
    compared = with_data = 0
    for seed, axioms, found in _answered(SEEDS):
        model = om.find_model(axioms, max_size=4)
        if model is None:
            continue
        wrong = ea.falsified_in(model, found)
        assert not wrong, (seed, axioms, model, wrong)
        compared += 1
        with_data += bool(found.data)
    # The generator is tuned so that most seeds have small models.
    assert compared >= 25 and with_data >= 5, (compared, with_data)


def test_wide_random_ontologies_agree_with_their_finite_models():
    # Data restrictions, disjoint unions, keys, reflexive roles and
    # individual equalities beside the rest.
    compared = 0
    for seed in range(40):
        axioms = om.random_ontology(seed, wide=True)
        try:
            found = answers(axioms, config=LEARNING)
        except exceptions.OntologyProfileError:
            continue
        model = om.find_model(axioms, max_size=4)
        if model is None:
            continue
        assert not ea.falsified_in(model, found), (seed, axioms, model)
        compared += 1
    assert compared >= 20, compared


def test_random_ontologies_answer_alike_with_backjumping():
    compared = 0
    for seed, axioms, plain in _answered(SEEDS):
        assert answers(axioms, config=LEARNING) == plain, (seed, axioms)
        compared += 1
    assert compared >= 25, compared


def test_random_ontologies_answer_alike_whole_and_cut_on_both_roads():
    for seed in range(0, 48, 6):
        axioms = om.random_ontology(seed)
        n = len(om.declarations(axioms)) + len(axioms)
        try:
            whole = answers(axioms)
        except exceptions.OntologyProfileError:
            continue
        parts = [list(range(i, n, 3)) for i in range(3) if list(range(i, n, 3))]
        assert answers(axioms, "bytearray", parts) == whole, seed


def test_ontologies_written_otherwise_answer_alike():
    # Double negations, De Morgan, dual quantifiers and counts,
    # contrapositives: the compiler normalises many of them to one key, and
    # the original and rewritten axioms together must compile as well.
    # Names order the compiler's symbols, never the answers.
    compared = 0
    for seed in range(40):
        axioms = om.random_ontology(seed, wide=seed % 2 == 1)
        try:
            original = answers(axioms, config=LEARNING)
        except exceptions.OntologyProfileError:
            continue
        rewritten = om.rewrite_equivalently(axioms, seed)
        # Bounds of the other strictness write other literals, whose values
        # only the rewritten session can name.
        common = om.literal_values(axioms) & om.literal_values(rewritten)
        original_named = ea.with_values(original, common)
        assert ea.with_values(answers(rewritten, config=LEARNING), common) == original_named, (seed, axioms, rewritten)
        assert ea.with_values(answers(axioms + rewritten, config=LEARNING), common) == original_named, \
            (seed, axioms, rewritten)
        renamed, names = om.rename_entities(axioms, seed)
        back = {new: old for old, new in names.items()}
        assert ea.rename_answers(answers(renamed, config=LEARNING), back) == original, (seed, axioms, renamed)
        compared += 1
    assert compared >= 30, compared


def test_the_search_finds_models_exactly_when_they_exist():
    # A guard on the oracle itself: it finds a model of each satisfiable
    # case and none of the contradictory ones.
    assert om.find_model([("classassertion", ("min", 2, r, B), a), ("functional", r)]) is None
    assert om.find_model([("classassertion", ("min", 2, r, B), a)]).size == 2
    assert om.find_model([("subclass", A, ("not", A)), ("classassertion", A, a)]) is None
    assert om.find_model([("same", a, b), ("different", a, b)]) is None
    m = om.find_model([("transitive", r), ("roleassertion", r, a, b), ("roleassertion", r, b, c)])
    assert (m.individuals["a"], m.individuals["c"]) in m.roles["r"]


# ---- counting on the left of SubClassOf ---------------------------------------------------------

P, Q = ("class", "P"), ("class", "Q")
THING = ("thing",)
FIVE_UP = ("restriction", "integer", ("minInclusive", 5))
NOT_Q = ("classassertion", ("not", Q), a)
SOME_P = ("subclass", ("some", r, P), Q)
SOME_FIVE_UP = ("subclass", ("dsome", p, FIVE_UP), Q)

# (name, axioms, consistent). Each pairs a number restriction on the left
# (its filler often a complement) with a reason for it to apply: a is not Q,
# so every successor of a is not P (or every value is below 5) and the
# restriction on the left must fail at a.
COUNTING = [
    ("minimum of complements", [("classassertion", ("min", 2, r, THING), a), NOT_Q, SOME_P,
                                ("subclass", ("min", 2, r, ("not", P)), Q)], False),
    ("minimum of complements, one successor", [("classassertion", ("min", 1, r, THING), a), NOT_Q, SOME_P,
                                               ("subclass", ("min", 2, r, ("not", P)), Q)], True),
    ("minimum over named successors", [("roleassertion", r, a, b), ("roleassertion", r, a, c), ("different", b, c),
                                       ("classassertion", P, b), ("classassertion", P, c), NOT_Q,
                                       ("subclass", ("min", 2, r, P), Q)], False),
    ("minimum over named successors that may be one", [("roleassertion", r, a, b), ("roleassertion", r, a, c),
                                                       ("classassertion", P, b), ("classassertion", P, c), NOT_Q,
                                                       ("subclass", ("min", 2, r, P), Q)], True),
    ("exact of complements", [("classassertion", ("exact", 2, r, THING), a), NOT_Q, SOME_P,
                              ("subclass", ("exact", 2, r, ("not", P)), Q)], False),
    ("exact of complements, more successors possible", [("classassertion", ("min", 2, r, THING), a), NOT_Q, SOME_P,
                                                        ("subclass", ("exact", 2, r, ("not", P)), Q)], True),
    ("maximum of complements", [("classassertion", ("exact", 1, r, THING), a), NOT_Q, SOME_P,
                                ("subclass", ("max", 1, r, ("not", P)), Q)], False),
    ("maximum of complements, two successors", [("classassertion", ("min", 2, r, THING), a), NOT_Q, SOME_P,
                                                ("subclass", ("max", 1, r, ("not", P)), Q)], True),
    ("data minimum of a complement", [("classassertion", ("dmin", 2, p, INTEGER), a), NOT_Q, SOME_FIVE_UP,
                                      ("subclass", ("dmin", 2, p, ("dnot", FIVE_UP)), Q)], False),
    ("data minimum of a complement, one value", [("classassertion", ("dmin", 1, p, INTEGER), a), NOT_Q, SOME_FIVE_UP,
                                                 ("subclass", ("dmin", 2, p, ("dnot", FIVE_UP)), Q)], True),
    ("data minimum over asserted values", [("dataassertion", p, a, ("int", 1)), ("dataassertion", p, a, ("int", 2)),
                                           NOT_Q, ("subclass", ("dmin", 2, p, ("dnot", FIVE_UP)), Q)], False),
    ("data minimum over asserted values, one below five", [("dataassertion", p, a, ("int", 1)),
                                                           ("dataassertion", p, a, ("int", 7)), NOT_Q,
                                                           ("subclass", ("dmin", 2, p, ("dnot", FIVE_UP)), Q)], True),
    ("data exact of a complement", [("datarange", p, INTEGER), ("classassertion", ("dexact", 2, p, INTEGER), a), NOT_Q,
                                    SOME_FIVE_UP, ("subclass", ("dexact", 2, p, ("dnot", FIVE_UP)), Q)], False),
    ("data exact of a complement, a string beside", [("classassertion", ("dexact", 2, p, INTEGER), a), NOT_Q,
                                                     SOME_FIVE_UP, ("subclass", ("dexact", 2, p, ("dnot", FIVE_UP)), Q)],
     True),
    ("data maximum of a complement", [("datarange", p, INTEGER), ("classassertion", ("dexact", 1, p, INTEGER), a), NOT_Q,
                                      SOME_FIVE_UP, ("subclass", ("dmax", 1, p, ("dnot", FIVE_UP)), Q)], False),
]


@pytest.mark.parametrize("name", [k[0] for k in COUNTING])
def test_number_restrictions_on_the_left_count_what_is_there(name):
    _, axioms, consistent = next(k for k in COUNTING if k[0] == name)
    # The table's answers are the model search's as well.
    model = om.find_model(axioms, max_size=4, fresh_values=om.COUNTING_FRESH_VALUES)
    assert (model is not None) is consistent, name
    for road in ("bytes", "bytearray"):
        found = answers(axioms, road)
        assert found.consistent is consistent, (name, road)
        if consistent:
            assert not ea.falsified_in(model, found), name


# A disjunction decided under choices, dropped by a backtrack and derived
# again must be decided again. Here a's four successors are each P or not P;
# a P one makes a P (a contradiction), so all are not P, and the at-most of
# 2 that a minimum of 3 on the left puts on a (a disjunction of merges that
# rests on those choices) must merge two of them, which their inequality
# forbids: a contradiction either way. Every element also chooses between a
# minimum of 3 P-successors and B (from the maximum on the left), and s
# gives a a successor that makes that choice in a separate branch: its
# backtracks once lost the disjunction of merges on a, found again under an
# identifier another disjunction had taken over.
REDERIVED_AFTER_BACKTRACK = [
    ("maximum of 2", [("subclass", ("max", 2, r, P), B)]),
    ("exact 2", [("subclass", ("exact", 2, r, P), ("not", P))]),
    ("maximum of 1", [("subclass", ("max", 1, r, P), B)]),
]


@pytest.mark.parametrize("name", [k[0] for k in REDERIVED_AFTER_BACKTRACK])
def test_a_disjunction_derived_again_after_a_backtrack_is_decided(name):
    extra = next(k[1] for k in REDERIVED_AFTER_BACKTRACK if k[0] == name)
    axioms = [("classassertion", ("min", 4, r, THING), a), ("classassertion", ("not", P), a),
              ("subclass", ("some", r, P), P), ("subclass", ("min", 3, r, ("not", P)), P),
              ("classassertion", ("some", s, P), a)] + extra
    assert om.find_model(axioms, max_size=4, fresh_values=om.COUNTING_FRESH_VALUES) is None, name
    for road in ("bytes", "bytearray"):
        assert answers(axioms, road).consistent is False, (name, road)


# An element with more successors than its bound: every choice of one more
# successor than the bound is a disjunction of merges, and most of them are
# settled by the first merge made, so they are decided one at a time. The
# successors must merge in a particular way (or cannot merge at all), and
# each answer must still be the model search's.
KINDS = [("some", r, ("and", P, B)), ("some", r, ("and", P, ("not", B))), ("some", r, ("and", ("not", P), B)),
         ("some", r, ("and", ("not", P), ("not", B)))]


def _counted_at(*fillers):
    return [("classassertion", filler, a) for filler in fillers]


def _multiplying(n, m, k):
    """d has n p-predecessors, each of them m q-predecessors, each of those
    one r-edge to d, and d has k r-predecessors: k = n * m or nothing."""
    D, N, NM = ("class", "D"), ("class", "N"), ("class", "NM")
    ip, iq, ir = ("role", "ip"), ("role", "iq"), ("role", "ir")
    d = ("ind", "d")
    return ([("functional", role) for role in (r, s, t)] +
            [("inverseroles", r, ir), ("inverseroles", s, ip), ("inverseroles", t, iq),
             ("domain", s, N), ("range", s, D), ("domain", t, NM), ("range", t, N), ("domain", r, NM),
             ("range", r, D), ("equivalent", D, ("oneof", d)), ("equivalent", D, ("exact", n, ip, THING)),
             ("equivalent", D, ("exact", k, ir, THING)), ("equivalent", N, ("some", s, D)),
             ("equivalent", N, ("exact", m, iq, THING)), ("equivalent", NM, ("some", t, N)),
             ("equivalent", NM, ("some", r, D)), ("classassertion", THING, d)])


COUNTS_DECIDED_ONE_AT_A_TIME = [
    ("four kinds in four", _counted_at(*KINDS, ("max", 4, r, THING)), True),
    ("four kinds in three", _counted_at(*KINDS, ("max", 3, r, THING)), False),
    ("six fillers in four kinds", _counted_at(*KINDS, ("some", r, P), ("some", r, ("not", B)), ("max", 4, r, THING)),
     True),
    ("six fillers in three", _counted_at(*KINDS[:3], ("some", r, P), ("some", r, ("not", B)),
                                         ("some", r, ("not", P)), ("max", 3, r, THING)), True),
    ("pairs forced by a universal",
     _counted_at(("some", r, P), ("some", r, ("not", P)), ("some", r, B), ("some", r, ("not", B)),
                 ("all", r, ("or", ("not", P), B)), ("max", 2, r, THING)), True),
    ("no pairs left", _counted_at(("some", r, P), ("some", r, ("not", P)), ("some", r, B), ("some", r, ("not", B)),
                                  ("some", r, Q), ("some", r, ("not", Q)),
                                  ("all", r, ("or", ("not", P), ("and", ("not", B), ("not", Q)))),
                                  ("all", r, ("or", ("not", B), ("not", Q))), ("max", 2, r, THING)), False),
    ("successors counted at a named node", _multiplying(1, 2, 2), True),
    ("too many counted at a named node", _multiplying(1, 2, 1), False),
]


@pytest.mark.parametrize("name", [k[0] for k in COUNTS_DECIDED_ONE_AT_A_TIME])
def test_bounded_successors_merge_as_the_model_search_says(name):
    axioms, consistent = next((x, c) for n, x, c in COUNTS_DECIDED_ONE_AT_A_TIME if n == name)
    model = om.find_model(axioms, max_size=4, fresh_values=om.COUNTING_FRESH_VALUES)
    assert (model is not None) is consistent, name
    for config in (None, LEARNING):
        found = answers(axioms, config=config)
        assert found.consistent is consistent, (name, config)
        if model is not None:
            assert not ea.falsified_in(model, found), (name, config)


# Seeds 28, 36, 43 and 47 are left out: the search spends seconds on them
# (splitting every element on the classes a count reads), which would make
# the suite slow, not the comparison wrong.
COUNTING_SEEDS = [seed for seed in range(60) if seed not in (28, 36, 43, 47)]


def _counting_model(axioms, consistent, largest):
    """A model of up to four elements, or, where the reasoner found the
    axioms consistent and there is none so small, of up to `largest`."""
    model = om.find_model(axioms, max_size=4, fresh_values=om.COUNTING_FRESH_VALUES)
    if model is None and consistent:
        model = om.find_model(axioms, max_size=largest, fresh_values=om.COUNTING_FRESH_VALUES)
    return model


def _counting_answers_against_models(seeds, wide, config=None):
    """Completeness as well as soundness: an ontology without a model of up
    to five elements must be found inconsistent. The generator keeps models
    small; a seed whose models all need more elements would show here and
    must be explained before it is excluded. Returns how many were
    inconsistent."""
    inconsistent = 0
    for seed in seeds:
        axioms = om.random_counting_ontology(seed, wide=wide)
        session = ea.build_session(ea.writer_of(axioms).whole(), config=config)
        # Every fourth seed is classified and realized too, its answers held
        # against the model; the others are only checked.
        found = ea.answers_of(session) if seed % 4 == 0 else None
        consistent = found.consistent if found is not None else session.check(None)[64] == 1
        model = _counting_model(axioms, consistent, largest=5)
        assert (model is not None) is consistent, (seed, axioms)
        if found is not None and model is not None:
            assert not ea.falsified_in(model, found), (seed, axioms)
        inconsistent += not consistent
    return inconsistent


def test_random_counting_ontologies_are_consistent_exactly_when_they_have_models():
    inconsistent = _counting_answers_against_models(COUNTING_SEEDS, wide=False)
    # Both answers are common, or the comparison says little.
    assert 10 <= inconsistent <= 45, inconsistent


# Seed 20 is left out: classifying it takes about 25 s (its merges are tried
# again under every later choice elsewhere, as the search goes back to the
# most recent choice, not the one a clash rests on); that would make the
# suite slow, not the comparison wrong.
WIDE_COUNTING_SEEDS = [seed for seed in range(60) if seed != 20]


@pytest.mark.parametrize("wide", [False, True])
def test_random_counting_ontologies_with_backjumping_have_models_exactly_when_consistent(wide):
    # Counts read generated classes on both sides, which is where narrowed
    # splits and merges meet. The seeds left out above are slow only without
    # backjumping.
    inconsistent = _counting_answers_against_models(range(60), wide=wide, config=LEARNING)
    assert 10 <= inconsistent <= 50, inconsistent


def test_random_counting_ontologies_with_inverses_and_equivalences():
    # The shape of counts that multiply: counts over inverse roles, without
    # a filler, and exact counts equivalent to a named class, so that one
    # minimum is read on both sides.
    inconsistent = _counting_answers_against_models(WIDE_COUNTING_SEEDS, wide=True)
    assert 10 <= inconsistent <= 45, inconsistent


# ---- data ranges on the left of SubClassOf ------------------------------------------------------

UP_FROM_5 = ("restriction", "integer", ("minInclusive", 5))
UP_TO_0 = ("restriction", "integer", ("maxInclusive", 0))
ONE_TWO = ("dataoneof", ("int", 1), ("int", 2))
STRING = ("datatype", "string")
LITERAL = ("datatype", "Literal")


def _has(*values, who=a):
    return [("dataassertion", p, who, ("int", v)) for v in values]


def _left(data_range):
    return ("subclass", ("dsome", p, data_range), Q)


# (name, axioms, consistent). a is not Q, so every range on the left must
# miss every value of a: a literal carries no range until something decides
# its memberships, and a range read on the left was never tested against it.
DATA_ON_THE_LEFT = [
    ("datatype", _has(1) + [NOT_Q, _left(INTEGER)], False),
    ("another datatype", _has(1) + [NOT_Q, _left(STRING)], True),
    ("facet", _has(7) + [NOT_Q, _left(UP_FROM_5)], False),
    ("facet missed", _has(3) + [NOT_Q, _left(UP_FROM_5)], True),
    ("two facets", _has(3) + [NOT_Q, _left(("restriction", "integer", ("minInclusive", 2), ("maxInclusive", 3)))],
     False),
    ("enumeration", _has(2) + [NOT_Q, _left(ONE_TWO)], False),
    ("enumeration missed", _has(3) + [NOT_Q, _left(ONE_TWO)], True),
    ("union", _has(7) + [NOT_Q, _left(("dor", UP_TO_0, ("dataoneof", ("int", 7))))], False),
    ("union missed", _has(3) + [NOT_Q, _left(("dor", UP_TO_0, ("dataoneof", ("int", 7))))], True),
    ("intersection", _has(3) + [NOT_Q, _left(("dand", INTEGER, ("restriction", "integer", ("minInclusive", 2))))],
     False),
    ("intersection missed", _has(1) + [NOT_Q, _left(("dand", INTEGER, ("restriction", "integer", ("minInclusive", 2))))],
     True),
    ("complement", _has(2) + [NOT_Q, _left(("dnot", ("dataoneof", ("int", 1))))], False),
    ("complement missed", _has(1) + [NOT_Q, _left(("dnot", ("dataoneof", ("int", 1))))], True),
    ("complement of a facet in an intersection",
     _has(3) + [NOT_Q, _left(("dand", INTEGER, ("dnot", UP_FROM_5)))], False),
    ("has value", _has(1) + [NOT_Q, ("subclass", ("dhasvalue", p, ("int", 1)), Q)], False),
    ("has value missed", _has(2) + [NOT_Q, ("subclass", ("dhasvalue", p, ("int", 1)), Q)], True),
    ("universal over the only value", _has(7) + [("datafunctional", p), NOT_Q, ("subclass", ("dall", p, UP_FROM_5), Q)],
     False),
    ("universal with room for another value", _has(7) + [NOT_Q, ("subclass", ("dall", p, UP_FROM_5), Q)], True),
    ("several literals, one inside", _has(1, 2, 9) + [NOT_Q, _left(UP_FROM_5)], False),
    ("several literals, none inside", _has(1, 2, 3) + [NOT_Q, _left(UP_FROM_5)], True),
    ("a literal of another individual", _has(9, who=b) + _has(1) + [NOT_Q, _left(UP_FROM_5)], True),
    ("a literal asserted twice over", _has(9, who=b) + _has(9) + [NOT_Q, _left(UP_FROM_5), ("classassertion", Q, b)],
     False),
    ("generated value inside", [("classassertion", ("dsome", p, UP_FROM_5), a), NOT_Q, _left(INTEGER)], False),
    ("generated value that may miss", [("classassertion", ("dsome", p, INTEGER), a), NOT_Q, _left(UP_FROM_5)], True),
    ("generated value inside an enumeration",
     [("classassertion", ("dsome", p, ("restriction", "integer", ("minInclusive", 1), ("maxInclusive", 2))), a),
      NOT_Q, _left(ONE_TWO)], False),
    ("generated value through a property range", [("classassertion", ("dsome", p, INTEGER), a),
                                                  ("datarange", p, ONE_TWO), NOT_Q, _left(ONE_TWO)], False),
    ("maximum on the right", _has(7, 9) + [("classassertion", ("dmax", 1, p, UP_FROM_5), a)], False),
    ("maximum on the right, one inside", _has(7, 3) + [("classassertion", ("dmax", 1, p, UP_FROM_5), a)], True),
    ("maximum on the left", _has(7, 3) + [NOT_Q, ("subclass", ("dmax", 1, p, UP_FROM_5), Q)], True),
    ("minimum on the left", _has(7, 9) + [NOT_Q, ("subclass", ("dmin", 2, p, UP_FROM_5), Q)], False),
    ("minimum on the left missed", _has(7, 3) + [NOT_Q, ("subclass", ("dmin", 2, p, UP_FROM_5), Q)], True),
    ("union of a complement", _has(1) + [NOT_Q, _left(("dor", ("dnot", INTEGER), UP_FROM_5))], True),
    ("union of a complement, inside", _has(6) + [NOT_Q, _left(("dor", ("dnot", INTEGER), UP_FROM_5))], False),
    ("union nested in an intersection",
     _has(7) + [NOT_Q, _left(("dand", INTEGER, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))))], False),
    ("union nested in an intersection, missed",
     _has(3) + [NOT_Q, _left(("dand", INTEGER, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))))], True),
    ("generated value of a union", [("classassertion", ("dsome", p, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))), a)],
     True),
    ("generated value of a union, read on the left",
     [("classassertion", ("dsome", p, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))), a), NOT_Q,
      _left(("dor", ("dataoneof", ("int", 7)), UP_TO_0))], False),
    ("generated value of an empty intersection",
     [("classassertion", ("dsome", p, ("dand", UP_TO_0, UP_FROM_5)), a)], False),
    ("generated value of a union beside a literal outside it",
     _has(3) + [("datafunctional", p), ("classassertion", ("dsome", p, ("dor", UP_TO_0, UP_FROM_5)), a)], False),
    ("generated value of a union beside a literal inside it",
     _has(6) + [("datafunctional", p), ("classassertion", ("dsome", p, ("dor", UP_TO_0, UP_FROM_5)), a)], True),
    # A nested Boolean that repeats an operand of its own kind flattens into
    # the repeat, which is kept once: the axiom still compiles.
    ("an operand repeated in a nested union",
     _has(7) + [NOT_Q, _left(("dor", UP_TO_0, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))))], False),
    ("an operand repeated in a nested union, missed",
     _has(3) + [NOT_Q, _left(("dor", UP_TO_0, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))))], True),
    ("an operand repeated in a nested intersection of a property range",
     _has(9) + [("datarange", p, ("dand", UP_FROM_5, ("dand", UP_FROM_5, ("restriction", "integer",
                                                                          ("maxInclusive", 8)))))], False),
    ("an operand repeated in a nested intersection of a property range, inside",
     _has(6) + [("datarange", p, ("dand", UP_FROM_5, ("dand", UP_FROM_5, ("restriction", "integer",
                                                                          ("maxInclusive", 8)))))], True),
    # rdfs:Literal beside a nested Boolean is neutral, and so is its
    # complement in a union: the axiom compiles to the other operand.
    ("rdfs:Literal beside a nested union",
     _has(7) + [NOT_Q, _left(("dand", LITERAL, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))))], False),
    ("rdfs:Literal beside a nested union, missed",
     _has(3) + [NOT_Q, _left(("dand", LITERAL, ("dor", UP_TO_0, ("dataoneof", ("int", 7)))))], True),
    ("rdfs:Literal beside a nested union of a property range",
     _has(3) + [("datarange", p, ("dand", LITERAL, ("dor", UP_TO_0, UP_FROM_5)))], False),
    ("rdfs:Literal beside a nested union of a property range, inside",
     _has(6) + [("datarange", p, ("dand", LITERAL, ("dor", UP_TO_0, UP_FROM_5)))], True),
    ("the empty range beside a nested intersection of a property range",
     _has(3) + [("datarange", p, ("dor", ("dnot", LITERAL), ("dand", INTEGER, UP_FROM_5)))], False),
    ("the empty range beside a nested intersection of a property range, inside",
     _has(6) + [("datarange", p, ("dor", ("dnot", LITERAL), ("dand", INTEGER, UP_FROM_5)))], True),
    ("generated value of a union that repeats an operand beside a literal outside it",
     _has(3) + [("datafunctional", p), ("classassertion", ("dsome", p, ("dor", UP_TO_0, ("dor", UP_TO_0, UP_FROM_5))),
                                                          a)], False),
]


@pytest.mark.parametrize("name", [k[0] for k in DATA_ON_THE_LEFT])
def test_data_ranges_on_the_left_are_tested_against_values(name):
    _, axioms, consistent = next(k for k in DATA_ON_THE_LEFT if k[0] == name)
    model = om.find_model(axioms, max_size=3, fresh_values=om.COUNTING_FRESH_VALUES)
    assert (model is not None) is consistent, name
    found = answers(axioms)
    assert found.consistent is consistent, name
    if consistent:
        assert not ea.falsified_in(model, found), name
    elif NOT_Q in axioms:
        # Without the denial, a is found to be a Q.
        rest = [x for x in axioms if x != NOT_Q]
        assert "Q" in answers(rest).types.get("a", set()), name


def test_random_data_ontologies_are_consistent_exactly_when_they_have_models():
    # Ranges on the left meeting asserted literals and made values; every
    # third seed is classified and realized too, its answers held against
    # the model.
    inconsistent = 0
    for seed in range(300):
        axioms = om.random_data_ontology(seed)
        session = ea.build_session(ea.writer_of(axioms).whole())
        found = ea.answers_of(session) if seed % 3 == 0 else None
        consistent = found.consistent if found is not None else session.check(None)[64] == 1
        # No object existentials: the named individuals are every element.
        model = om.find_model(axioms, max_size=2, fresh_values=om.COUNTING_FRESH_VALUES)
        assert (model is not None) is consistent, (seed, axioms)
        if found is not None and model is not None:
            assert not ea.falsified_in(model, found), (seed, axioms)
        inconsistent += not consistent
    assert 30 <= inconsistent <= 200, inconsistent


def test_random_data_ontologies_with_unions_and_intersections_match_their_models():
    # Unions, intersections and their complements become generated ranges,
    # read through their operands on asserted literals and made values. The
    # model search knows only integers and strings, so every value is kept
    # to them (a generated union again) and every integer a facet can cut
    # out is a candidate value.
    closed = [("datarange", x, ("dor", INTEGER, STRING)) for x in (p, ("dataprop", "q"))]
    values = om.COUNTING_FRESH_VALUES + tuple(("int", k) for k in range(-1, 10))
    inconsistent = 0
    for seed in range(400):
        axioms = om.random_data_ontology(seed, booleans=True) + closed
        session = ea.build_session(ea.writer_of(axioms).whole())
        found = ea.answers_of(session) if seed % 3 == 0 else None
        consistent = found.consistent if found is not None else session.check(None)[64] == 1
        model = om.find_model(axioms, max_size=2, fresh_values=values)
        assert (model is not None) is consistent, (seed, axioms)
        if found is not None and model is not None:
            assert not ea.falsified_in(model, found), (seed, axioms)
        inconsistent += not consistent
    assert 40 <= inconsistent <= 250, inconsistent


def test_random_ontologies_over_the_datatype_map_agree_with_their_models():
    # Numbers of every integer type, decimals and rationals in several
    # lexical forms, the string types with lengths and patterns, booleans,
    # rdfs:Literal, bounds of both strictness, enumerations, complements
    # and (even seeds) nested Booleans; odd seeds also rewritten with the
    # same meaning (bounds of the other strictness, integer types as
    # ranges, integers as decimals and rationals).
    inconsistent = 0
    # Seeds 68 and 69 realize for seconds (string types meeting patterns
    # and counts); the sweep covers such seeds.
    for seed in (seed for seed in range(100) if seed not in (68, 69)):
        rng = random.Random(seed)
        axioms = om.random_data_ontology(seed, axioms=rng.randint(3, 8), booleans=seed % 2 == 0, datatypes=True)
        found = ea.answers_for(axioms)
        model = om.find_model(axioms, max_size=4, fresh_values=om.DATATYPE_FRESH_VALUES)
        assert (model is not None) is found.consistent, (seed, axioms)
        if model is not None:
            assert not ea.falsified_in(model, found), (seed, axioms)
        if seed % 2 == 1:
            rewritten = om.rewrite_equivalently(axioms, seed)
            common = om.literal_values(axioms) & om.literal_values(rewritten)
            theirs = ea.with_values(ea.answers_for(rewritten), common)
            assert theirs == ea.with_values(found, common), (seed, axioms, rewritten)
        inconsistent += not found.consistent
    assert 10 <= inconsistent <= 70, inconsistent


BOUND_FACETS = ("minInclusive", "maxInclusive", "minExclusive", "maxExclusive")
LENGTH_FACETS = ("length", "minLength", "maxLength")


def _facet_verdict(datatype, facet, value):
    """OWL 2's own table, written here: None for a legal facet and value,
    else the issue the profile check must raise."""
    if datatype in om.NUMERIC_DATATYPES or datatype in om.IEEE_FORMATS:
        allowed = BOUND_FACETS
    elif datatype in om.STRING_DATATYPES or datatype == "anyURI":
        allowed = LENGTH_FACETS + ("pattern",)
    elif datatype in om.BINARY_DATATYPES:
        allowed = LENGTH_FACETS
    else:  # xsd:boolean and rdfs:Literal take no facet
        allowed = ()
    if facet not in allowed:
        return "ILLEGAL_DATATYPE_FACET"
    v = om.literal_value(value)
    if facet in BOUND_FACETS:
        # A float bound of a float, a double of a double, a number of a number.
        fits = v[0] == "ieee" and v[1] == datatype if datatype in om.IEEE_FORMATS else v[0] in ("int", "num")
    elif facet == "pattern":
        fits = v[0] == "str"
    else:
        fits = v[0] == "int" and v[1] >= 0
    return None if fits else "INVALID_FACET_VALUE"


def test_facets_are_refused_exactly_where_owl_2_forbids_them():
    values = [("int", 2), ("int", -1), ("lit", "2.5", "decimal"), ("lit", "1/3", "rational"),
              ("lit", "2", "nonNegativeInteger"), ("lit", "1.5", "float"), ("lit", "1.5", "double"), ("str", "a*"),
              ("lit", "true", "boolean")]
    datatypes = ("integer", "decimal", "rational", "real", "byte", "float", "double", "string", "token",
                 "PlainLiteral", "boolean", "Literal", "hexBinary", "base64Binary", "anyURI")
    refused = 0
    for datatype in datatypes:
        for facet in BOUND_FACETS + LENGTH_FACETS + ("pattern",):
            for value in values:
                axioms = [("classassertion", ("dsome", p, ("restriction", datatype, (facet, value))), a)]
                want = _facet_verdict(datatype, facet, value)
                try:
                    answers(axioms)
                    got = None
                except exceptions.OntologyProfileError as error:
                    got = str(error).rsplit(": ", 1)[-1]
                assert got == want, (datatype, facet, value)
                refused += got is not None
    assert refused > 800, refused


# Two r-successors of b each have t to a. Axioms that tie t to its inverse
# without writing ObjectInverseOf then make the two one thing, which their
# count forbids; the siblings look alike, so one may stand in for the other
# only where blocking compares predecessors too.
COUNTED_AT_ONE_INDIVIDUAL = ("classassertion", ("min", 2, r, ("hasvalue", t, a)), b)
INVERSE_WITHOUT_INVERSE_OF = [
    ("inverse functional", [("inversefunctional", t)], False),
    ("functional inverse", [("functional", ("inv", "t"))], False),
    ("functional inverse pair", [("inverseroles", t, s), ("functional", s)], False),
    ("symmetric and functional", [("symmetric", t), ("functional", t)], False),
    ("asymmetric", [("asymmetric", t)], True),
    ("functional only", [("functional", t)], True),
]


@pytest.mark.parametrize("name", [case[0] for case in INVERSE_WITHOUT_INVERSE_OF])
def test_roles_tied_to_their_inverses_merge_counted_successors(name):
    extra, consistent = next((x, c) for n, x, c in INVERSE_WITHOUT_INVERSE_OF if n == name)
    axioms = extra + [COUNTED_AT_ONE_INDIVIDUAL]
    assert (om.find_model(axioms, max_size=5) is not None) is consistent
    assert answers(axioms).consistent is consistent


# Left out: (31, plain) is consistent without a finite model (every element
# needs two successors through a role of which each has at most one
# predecessor); the brute force cannot decide (22, wide), (27, wide) and
# (43, wide) within its budget; (29, wide) and (32, plain) take the reasoner
# over five seconds.
CHARACTERISTIC_SEEDS = [(seed, wide) for seed in range(48) for wide in (False, True)
                        if (seed, wide) not in ((22, True), (27, True), (29, True), (31, False), (32, False),
                                                (43, True))]


def test_random_counting_ontologies_with_role_characteristics_and_individual_fillers():
    disagreements = []
    for seed, wide in CHARACTERISTIC_SEEDS:
        axioms = om.random_counting_ontology(seed, wide=wide, characteristics=True)
        consistent = ea.build_session(ea.writer_of(axioms).whole()).check(None)[64] == 1
        model = _counting_model(axioms, consistent, largest=6)
        if (model is not None) is not consistent:
            disagreements.append((seed, wide, consistent, axioms))
    assert not disagreements, disagreements[:3]


# owl:topObjectProperty relates every pair of elements, so one instance of
# a universal over it makes its filler hold everywhere, and one instance of
# the filler makes an existential over it hold everywhere; denying one of
# its edges is a contradiction. The tableau never draws its edges.
TOP = ("toprole",)
TOP_PROPERTY_CASES = [
    ("universal on the same individual", [("classassertion", A, a), ("subclass", A, ("all", TOP, B)),
                                          ("classassertion", ("not", B), a)]),
    ("universal to an unrelated individual", [("classassertion", A, a), ("subclass", A, ("all", TOP, B)),
                                              ("classassertion", ("not", B), b)]),
    ("universal along an edge", [("classassertion", A, a), ("subclass", A, ("all", TOP, B)),
                                 ("roleassertion", r, a, b), ("classassertion", ("not", B), b)]),
    ("universal up from a successor", [("subclass", A, ("some", r, C)), ("subclass", C, ("all", TOP, B)),
                                       ("classassertion", A, a), ("classassertion", ("not", B), a)]),
    ("existential on the left", [("classassertion", A, a), ("subclass", ("some", TOP, A), B),
                                 ("classassertion", ("not", B), b)]),
    ("existential on both sides", [("classassertion", ("some", TOP, A), a), ("subclass", ("some", TOP, A), B),
                                   ("classassertion", ("not", B), b)]),
    ("universal from an existential's witness", [("classassertion", ("some", TOP, A), a),
                                                 ("subclass", A, ("all", TOP, B)), ("classassertion", ("not", B), b)]),
    ("value on the left", [("classassertion", A, a), ("subclass", ("hasvalue", TOP, a), B),
                           ("classassertion", ("not", B), b)]),
    ("domain", [("domain", TOP, A), ("classassertion", ("not", A), a)]),
    ("range", [("range", TOP, A), ("classassertion", ("not", A), a)]),
    ("negative assertion", [("classassertion", A, a), ("negativeroleassertion", TOP, a, b)]),
    # A property the top property is included in joins every pair too.
    ("property above the top property", [("subrole", TOP, r), ("classassertion", A, a),
                                         ("subclass", ("some", r, A), B), ("classassertion", ("not", B), b)]),
    ("property equivalent to the top property", [("equivroles", TOP, r), ("classassertion", A, a),
                                                 ("subclass", A, ("all", r, B)), ("classassertion", ("not", B), b)]),
    ("inverse of the top property", [("inverseroles", TOP, r), ("classassertion", A, a),
                                     ("subclass", ("some", r, A), B), ("classassertion", ("not", B), b)]),
    ("two steps above the top property", [("subrole", TOP, s), ("subrole", ("inv", "s"), r), ("classassertion", A, a),
                                          ("range", r, B), ("classassertion", ("not", B), b)]),
]


@pytest.mark.parametrize("name", [case[0] for case in TOP_PROPERTY_CASES])
def test_restrictions_over_the_top_object_property_hold_between_every_pair(name):
    axioms = next(x for n, x in TOP_PROPERTY_CASES if n == name)
    assert om.find_model(axioms, max_size=3) is None
    assert om.find_model(axioms[:-1], max_size=3) is not None
    assert not answers(axioms).consistent


# Edges of the top property, or of a property above it, read elsewhere than
# by a restriction, domain or range: each of these has no model, and each
# would be found consistent if its universal edges were left undrawn, so
# the session refuses it.
TOP_PROPERTY_REFUSED = [
    ("key", [("haskey", K, [TOP], []), ("classassertion", K, a), ("classassertion", K, b), ("different", a, b)]),
    ("chain from the top property", [("subrole", ("chain", TOP, r), s), ("roleassertion", r, b, c),
                                     ("subclass", ("some", s, ("thing",)), B), ("classassertion", A, a),
                                     ("classassertion", ("not", B), a)]),
    ("chain into the top property", [("subrole", ("chain", r, TOP), s), ("roleassertion", r, a, b),
                                     ("subclass", ("some", s, C), B), ("classassertion", C, c),
                                     ("classassertion", ("not", B), a)]),
    ("negative assertion above the top property", [("subrole", TOP, r), ("negativeroleassertion", r, a, b)]),
]


@pytest.mark.parametrize("name", [case[0] for case in TOP_PROPERTY_REFUSED])
def test_other_reads_of_universal_edges_are_refused(name):
    axioms = next(x for n, x in TOP_PROPERTY_REFUSED if n == name)
    assert om.find_model(axioms, max_size=3) is None
    with pytest.raises(exceptions.FeatureNotImplementedError) as raised:
        answers(axioms)
    assert raised.value.feature_id == "top_object_property_edges"


# A property chain whose path runs down an anonymous tree and back up:
# every element has a u-path of `depth` steps, so r followed by those steps
# down and the same steps back up joins r's two ends by s, and each reading
# of s below contradicts that edge. Blocking keeps the deeper parts of such
# trees undrawn, so the edge is never drawn from three steps down: the
# readings must follow s's automaton instead. (The same universal over s
# with a nominal filler is refuted, as are the shallower paths.)
u = ("role", "u")


def _down_and_up(depth):
    down = ("thing",)
    for _ in range(depth):
        down = ("some", u, down)
    return [("subclass", ("thing",), down),
            ("subrole", ("chain", r, *([u] * depth), *([("inv", "u")] * depth)), s)]


CHAIN_READS = [
    ("negative assertion", [("roleassertion", r, a, b), ("negativeroleassertion", s, a, b)]),
    ("universal on an individual", [("roleassertion", r, a, b), ("classassertion", ("all", s, B), a),
                                    ("classassertion", ("not", B), b)]),
    ("universal on the left of an axiom", [("roleassertion", r, a, b),
                                           ("subclass", ("some", r, ("thing",)), ("all", s, B)),
                                           ("classassertion", ("not", B), b)]),
    ("without individuals", [("subclass", ("thing",), ("some", r, ("not", B))),
                             ("subclass", ("thing",), ("all", s, B))]),
    ("domain", [("roleassertion", r, a, b), ("domain", s, B), ("classassertion", ("not", B), a)]),
    ("range", [("roleassertion", r, a, b), ("range", s, B), ("classassertion", ("not", B), b)]),
    ("existential on the left", [("roleassertion", r, a, b), ("classassertion", C, b),
                                 ("subclass", ("some", s, C), B), ("classassertion", ("not", B), a)]),
    ("inverse read", [("roleassertion", r, a, b), ("classassertion", ("all", ("inv", "s"), B), b),
                      ("classassertion", ("not", B), a)]),
    ("value on the left", [("roleassertion", r, a, b), ("subclass", ("hasvalue", s, b), B),
                           ("classassertion", ("not", B), a)]),
    ("nominal filler", [("roleassertion", r, a, b), ("classassertion", ("all", s, ("not", ("oneof", b))), a)]),
]


@pytest.mark.parametrize("depth", [1, 2, 3, 4])
@pytest.mark.parametrize("name", [case[0] for case in CHAIN_READS])
def test_chains_down_an_anonymous_tree_and_back_are_read(name, depth):
    axioms = _down_and_up(depth) + next(x for n, x in CHAIN_READS if n == name)
    assert om.find_model(axioms[:-1], max_size=2) is not None
    for config in (None, LEARNING):
        assert ea.build_session(ea.writer_of(axioms).whole(), config=config).check(None)[64] != 1, config


@pytest.mark.parametrize("depth", [1, 3])
def test_a_chain_down_an_anonymous_tree_and_back_relates_the_ends_of_its_first_property(depth):
    # Realization reads property values from models too: s(a, b) holds
    # through the path, and s(b, a) does not.
    found = ea.answers_for(_down_and_up(depth) + [("roleassertion", r, a, b)], config=LEARNING)
    assert ("a", "s", "b") in found.edges and ("b", "s", "a") not in found.edges, found.edges


@pytest.mark.parametrize("depth", [2, 3, 4])
def test_a_chain_down_an_anonymous_tree_and_back_places_its_first_property_below(depth):
    # r's ends are joined by s through the path, so r is below s.
    claimed = _hierarchy_against_edges(_down_and_up(depth) + [("roleassertion", t, a, b)])
    assert claimed is not None and ("r", "s") in claimed, claimed

def test_a_property_above_the_top_property_in_another_slice_joins_every_pair():
    # The inclusion in one slice, the restriction in another, the individuals
    # in a third: the merge follows the inclusion across slices.
    axioms = [("subrole", TOP, r), ("subclass", A, ("all", r, B)), ("classassertion", A, a),
              ("classassertion", ("not", B), b)]
    n = len(om.declarations(axioms)) + len(axioms)
    first = len(om.declarations(axioms))
    parts = [list(range(first)) + [first], [first + 1], [first + 2, first + 3]]
    assert not answers(axioms).consistent
    assert not answers(axioms, "bytearray", parts).consistent
    assert sorted(i for part in parts for i in part) == list(range(n))


def test_properties_around_the_top_property_that_read_no_universal_edge_answer():
    # The built-in transitivity and symmetry of the top property, a property
    # below it, and one above it that is only given edges.
    for axioms, consistent in [
            ([("transitive", TOP), ("symmetric", TOP), ("subclass", A, ("all", TOP, B)), ("classassertion", A, a),
              ("classassertion", ("not", B), b)], False),
            ([("subrole", r, TOP), ("roleassertion", r, a, b), ("subclass", A, ("all", TOP, B)),
              ("classassertion", A, a)], True),
            ([("subrole", TOP, r), ("classassertion", ("some", r, A), a), ("roleassertion", r, a, b)], True)]:
        assert (om.find_model(axioms, max_size=3) is not None) is consistent, axioms
        assert answers(axioms).consistent is consistent, axioms


def _held_against_a_small_model(axioms, found, context, decisions=None) -> bool:
    """Holds the answers against a model of up to four elements, or five
    where the session found the axioms consistent: one must exist exactly
    when they are, and contradict no answer. False where the search spent
    its `decisions` without an answer."""
    try:
        model = om.find_model(axioms, max_size=4, decisions=decisions)
        if model is None and found.consistent:
            model = om.find_model(axioms, max_size=5, decisions=decisions)
    except om.SearchGaveUp:
        return False
    assert (model is not None) is found.consistent, context
    if model is not None:
        assert not ea.falsified_in(model, found), (context, model)
    return True


def test_random_ontologies_with_self_restrictions_and_property_axioms_agree_with_their_models():
    # Self restrictions, owl:bottomObjectProperty, equivalent and disjoint
    # object properties beside the rest; completeness as well, where the
    # search for a model of up to five elements ends in a few thousand
    # decisions.
    compared = inconsistent = 0
    for seed in range(160):
        for wide in (False, True):
            axioms = om.random_ontology(seed, wide=wide, top=seed % 3 == 0, more_roles=True)
            try:
                found = answers(axioms, config=LEARNING if wide else None)
            except (exceptions.OntologyProfileError, exceptions.FeatureNotImplementedError):
                # A property above the top one is not simple, and a few of
                # its edges are refused (see above).
                continue
            if not _held_against_a_small_model(axioms, found, (seed, wide, axioms), decisions=3000):
                continue
            compared += 1
            inconsistent += not found.consistent
    assert compared >= 250 and inconsistent >= 50, (compared, inconsistent)


def test_random_ontologies_with_the_top_object_property_agree_with_their_models():
    # Completeness too: where no model of up to five elements exists, the
    # ontology must be found inconsistent.
    compared = inconsistent = refused = 0
    for seed in range(150):
        for wide in (False, True):
            axioms = om.random_ontology(seed, wide=wide, top=True)
            if "toprole" not in repr(axioms):
                continue
            try:
                found = answers(axioms, config=LEARNING if wide else None)
            except exceptions.OntologyProfileError:
                # A count or characteristic on a property above the top one.
                continue
            except exceptions.FeatureNotImplementedError:
                refused += 1
                continue
            assert _held_against_a_small_model(axioms, found, (seed, wide, axioms))
            if seed % 10 == 0:
                n = len(om.declarations(axioms)) + len(axioms)
                parts = [list(range(i, n, 2)) for i in range(2) if list(range(i, n, 2))]
                assert answers(axioms, "bytearray", parts, config=LEARNING if wide else None) == found, seed
            compared += 1
            inconsistent += not found.consistent
    # Keys, chains and negative assertions over a property above the top one
    # are refused; they stay few.
    assert compared >= 100 and inconsistent >= 15 and refused <= 12, (compared, inconsistent, refused)


# ---- known answers ------------------------------------------------------------------------------

# (name, axioms, consistent, entailed subsumptions, entailed types, entailed edges)
KNOWN = [
    ("chain", [("subrole", ("chain", r, s), t), ("roleassertion", r, a, b), ("roleassertion", s, b, c)],
     True, [], [], [("a", "t", "c")]),
    ("transitivity", [("transitive", r), ("roleassertion", r, a, b), ("roleassertion", r, b, c),
                      ("subclass", ("some", r, B), A), ("classassertion", B, c)],
     True, [], [("a", "A"), ("b", "A")], [("a", "r", "c")]),
    ("chain into a class", [("subrole", ("chain", r, r), s), ("subclass", ("some", s, B), K),
                            ("roleassertion", r, a, b), ("roleassertion", r, b, c), ("classassertion", B, c)],
     True, [], [("a", "K")], []),
    ("inverse", [("inverseroles", r, s), ("roleassertion", r, a, b)], True, [], [], [("b", "s", "a")]),
    ("inverse functional", [("inversefunctional", r), ("roleassertion", r, a, c), ("roleassertion", r, b, c),
                            ("classassertion", A, a)],
     True, [], [("b", "A")], []),
    ("inverse functional clash", [("inversefunctional", r), ("roleassertion", r, a, c), ("roleassertion", r, b, c),
                                  ("different", a, b)],
     False, [], [], []),
    ("functional", [("functional", r), ("roleassertion", r, a, b), ("roleassertion", r, a, c),
                    ("classassertion", B, b), ("disjoint", B, C), ("classassertion", C, c)],
     False, [], [], []),
    ("disjoint union", [("disjointunion", K, A, B), ("classassertion", K, a), ("classassertion", ("not", A), a)],
     True, [("A", "K"), ("B", "K")], [("a", "B")], []),
    ("disjoint union clash", [("disjointunion", K, A, B), ("classassertion", A, a), ("classassertion", B, a)],
     False, [], [], []),
    ("has key", [("haskey", K, [r], []), ("classassertion", K, a), ("classassertion", K, b),
                 ("roleassertion", r, a, c), ("roleassertion", r, b, c), ("different", a, b)],
     False, [], [], []),
    ("has key merges", [("haskey", K, [r], []), ("classassertion", K, a), ("classassertion", K, b),
                        ("roleassertion", r, a, c), ("roleassertion", r, b, c), ("classassertion", A, a)],
     True, [], [("b", "A")], []),
    ("facets", [("subclass", A, ("dsome", p, ("restriction", "integer", ("minInclusive", 5)))),
                ("subclass", A, ("dall", p, ("restriction", "integer", ("maxInclusive", 3))))],
     True, [("A", "owl:Nothing")], [], []),
    ("facets satisfiable", [("subclass", A, ("dsome", p, ("restriction", "integer", ("minInclusive", 2)))),
                            ("subclass", A, ("dall", p, ("restriction", "integer", ("maxInclusive", 3)))),
                            ("classassertion", A, a)],
     True, [], [("a", "A")], []),
    ("data range clash", [("datarange", p, ("restriction", "integer", ("maxInclusive", 2))),
                          ("dataassertion", p, a, ("int", 3))],
     False, [], [], []),
    ("functional data", [("datafunctional", p), ("dataassertion", p, a, ("int", 3)),
                         ("dataassertion", p, a, ("int", 4))],
     False, [], [], []),
    ("same individuals", [("same", a, b), ("classassertion", A, a), ("roleassertion", r, b, c)],
     True, [], [("b", "A")], [("a", "r", "c")]),
    ("different individuals", [("different", a, b), ("classassertion", ("oneof", a, b), c),
                               ("classassertion", ("not", ("oneof", a)), c)],
     True, [], [], []),
    ("nominal clash", [("different", a, b), ("classassertion", ("oneof", a), b)], False, [], [], []),
    ("cardinality", [("subclass", A, ("max", 1, r, ("thing",))), ("classassertion", A, a),
                     ("roleassertion", r, a, b), ("roleassertion", r, a, c), ("different", b, c)],
     False, [], [], []),
    # One existential written as itself and as a complemented universal: the
    # two occurrences share a generated class.
    ("one filler written two ways", [("classassertion", ("some", s, ("not", C)), a),
                                     ("subclass", C, ("not", ("all", s, C))),
                                     ("subclass", ("some", s, ("not", C)), K), ("classassertion", C, b)],
     True, [("C", "K")], [("a", "K"), ("b", "K")], []),
    ("existential and universal", [("subclass", A, ("some", r, B)), ("subclass", A, ("all", r, C)),
                                   ("subclass", ("and", B, C), D), ("subclass", ("some", r, D), K)],
     True, [("A", "K")], [], []),
]


@pytest.mark.parametrize("name", [k[0] for k in KNOWN])
def test_known_answers(name):
    _, axioms, consistent, subsumptions, types, edges = next(k for k in KNOWN if k[0] == name)
    for road in ("bytes", "bytearray"):
        found = answers(axioms, road)
        assert found.consistent is consistent, (name, road)
        for pair in subsumptions:
            assert pair in found.subsumptions, (name, pair)
        for individual, cls in types:
            assert cls in found.types.get(individual, set()), (name, individual, cls)
        for edge in edges:
            assert edge in found.edges, (name, edge)
        if consistent:
            model = om.find_model(axioms, max_size=4)
            assert model is not None and not ea.falsified_in(model, found), name


q = ("dataprop", "q")
ONE_TO_FOUR = ("restriction", "integer", ("minInclusive", 1), ("maxInclusive", 4))

# Ontologies with data values and the data facts realization must report
# for them, derived by hand; each is also held against the model search.
# Several give an individual a data value that is no literal (a witness of an
# existential), which realization must keep apart from the literals it
# tests without the ontology compiling an inequality of its own.
DATA_KNOWN = [
    ("one assertion", [("dataassertion", p, a, ("int", 3)), ("classassertion", A, a)],
     {("a", "p", ("int", 3))}),
    ("two subjects, two datatypes", [("dataassertion", p, a, ("int", 3)), ("dataassertion", p, b, ("str", "x")),
                                     ("dataassertion", q, b, ("int", 3))],
     {("a", "p", ("int", 3)), ("b", "p", ("str", "x")), ("b", "q", ("int", 3))}),
    ("value from a class", [("subclass", A, ("dhasvalue", p, ("int", 5))), ("classassertion", A, a),
                            ("dataassertion", q, b, ("int", 7))],
     {("a", "p", ("int", 5)), ("b", "q", ("int", 7))}),
    ("value along a role", [("classassertion", ("all", r, ("dhasvalue", p, ("int", 2))), a),
                            ("roleassertion", r, a, b)],
     {("b", "p", ("int", 2))}),
    ("same individuals share values", [("same", a, b), ("dataassertion", p, a, ("int", 3))],
     {("a", "p", ("int", 3)), ("b", "p", ("int", 3))}),
    ("witness in a range beside a literal", [("subclass", A, ("dsome", p, ONE_TO_FOUR)), ("classassertion", A, a),
                                            ("dataassertion", p, b, ("int", 3))],
     {("b", "p", ("int", 3))}),
    ("witness pinned by a one-value range", [("subclass", A, ("dsome", p, ("dataoneof", ("int", 4)))),
                                             ("classassertion", A, a), ("dataassertion", q, a, ("int", 1))],
     {("a", "p", ("int", 4)), ("a", "q", ("int", 1))}),
    ("functional property merges the witness", [("datafunctional", p), ("subclass", A, ("dsome", p, ONE_TO_FOUR)),
                                               ("classassertion", A, a), ("dataassertion", p, a, ("int", 2)),
                                               ("dataassertion", p, b, ("int", 9))],
     {("a", "p", ("int", 2)), ("b", "p", ("int", 9))}),
    ("one of two values ruled out", [("datafunctional", p),
                                     ("subclass", A, ("dsome", p, ("dataoneof", ("int", 3), ("int", 4)))),
                                     ("classassertion", A, a),
                                     ("classassertion", ("not", ("dhasvalue", p, ("int", 4))), a)],
     {("a", "p", ("int", 3))}),
    ("value beside its own complement", [("subclass", A, ("dhasvalue", p, ("int", 5))), ("classassertion", A, a),
                                         ("classassertion", ("not", ("dhasvalue", p, ("int", 5))), a)], None),
    ("witness in a range is no literal", [("subclass", A, ("dsome", p, ("dataoneof", ("int", 3), ("int", 4)))),
                                          ("classassertion", A, a), ("dataassertion", q, a, ("int", 3))],
     {("a", "q", ("int", 3))}),
]


def _literals(term, out):
    if isinstance(term, tuple) and term and term[0] in ("int", "str"):
        out.add(term)
    elif isinstance(term, tuple):
        for x in term:
            _literals(x, out)


@pytest.mark.parametrize("name", [k[0] for k in DATA_KNOWN])
def test_realized_data_values_match_hand_answers_and_the_model_search(name):
    _, axioms, expected = next(k for k in DATA_KNOWN if k[0] == name)
    found = answers(axioms)
    assert found.consistent is (expected is not None), name
    if expected is None:
        assert om.find_model(axioms, max_size=3) is None, name
        return
    assert found.data == expected, name
    # Every (individual, property, literal of the ontology) is entailed
    # exactly when no small model denies it.
    literals = set()
    _literals(axioms, literals)
    names = om.entities(axioms)
    for individual in names["named_individual"]:
        for prop in names["data_property"]:
            for value in sorted(literals):
                denied = ("classassertion", ("not", ("dhasvalue", ("dataprop", prop), value)), ("ind", individual))
                entailed = om.find_model(axioms + [denied], max_size=3) is None
                assert entailed == ((individual, prop, value) in found.data), (name, individual, prop, value)


def test_random_nominal_tboxes_classify_as_their_instances_do():
    """Every subsumption of the hierarchy (and every one it leaves out)
    against the consistency of a fresh instance and a model search, over
    ontologies whose subsumptions go through nominals and incoming edges."""
    from tests.support import oracle_sweep

    for seed in range(60):
        assert oracle_sweep.owl_classify_seed(seed) == [], seed


def _hierarchy_against_edges(axioms, config=None):
    """Holds the object-property hierarchy of `axioms` against the reduction
    of each pair of named properties: sub is below sup exactly when an edge of
    sub between two fresh individuals that is not an edge of sup makes the
    ontology inconsistent. That is the session's consistency check, which
    answers without the hierarchy's shortcuts (the models of earlier tests
    settle most pairs there). None when the profile refuses the axioms or
    they are inconsistent; otherwise the subsumptions claimed."""
    source, target = ("ind", "edge_source"), ("ind", "edge_target")
    try:
        session = ea.build_session(ea.writer_of(axioms).whole(), config=config)
    except (exceptions.OntologyProfileError, exceptions.FeatureNotImplementedError):
        return None
    if session.check(None)[64] != 1:
        return None
    claimed = ea.named_subsumptions(session.classify_object_properties(), ea.domain_names(session)["object_property"])
    properties = om.entities(axioms)["object_property"]
    for sub in properties:
        for sup in properties:
            if sub == sup:
                continue
            edge = [("roleassertion", ("role", sub), source, target),
                    ("negativeroleassertion", ("role", sup), source, target)]
            reduced = ea.build_session(ea.writer_of(axioms + edge).whole(), config=config).check(None)[64] != 1
            assert ((sub, sup) in claimed) == reduced, (sub, sup, axioms)
    return claimed


def test_object_property_hierarchies_agree_with_the_consistency_of_an_edge():
    # Inverses, chains, transitive and equivalent properties, domains and
    # ranges come from the generator.
    pairs = below = 0
    for seed in range(60):
        axioms = om.random_ontology(seed, roles=3, axioms=7, wide=seed % 3 == 0, more_roles=seed % 2 == 1)
        claimed = _hierarchy_against_edges(axioms, LEARNING if seed % 3 == 0 else None)
        if claimed is None:
            continue
        n = len(om.entities(axioms)["object_property"])
        pairs += n * (n - 1)
        below += len(claimed)
    assert pairs >= 200 and below >= 20, (pairs, below)


# Subsumptions between properties that no inclusion states, beside
# properties whose tests end in models without their edges: such a model
# must not refute them. (axioms, a subsumption that holds)
ENTAILED_PROPERTY_SUBSUMPTIONS = {
    # Every edge of r runs from a to b, where s has one.
    "nominal ends": ([("domain", r, ("oneof", a)), ("range", r, ("oneof", b)), ("roleassertion", s, a, b),
                      ("roleassertion", t, b, c)], ("r", "s")),
    # An edge of r makes its subject an A, and an A has its one t-successor
    # related by s as well; r is functional into that successor's class.
    "through the inverse of a functional property": (
        [("domain", r, A), ("subclass", A, ("hasvalue", s, c)), ("range", r, ("oneof", c)),
         ("functional", s), ("roleassertion", t, a, b)], ("r", "s")),
    # The bottom property's stand-in: an edge of r is inconsistent.
    "an empty property": ([("domain", r, ("nothing",)), ("roleassertion", s, a, b), ("roleassertion", t, b, a)],
                          ("r", "t")),
}


@pytest.mark.parametrize("name", sorted(ENTAILED_PROPERTY_SUBSUMPTIONS))
def test_entailed_property_subsumptions_survive_the_models_of_other_tests(name):
    axioms, pair = ENTAILED_PROPERTY_SUBSUMPTIONS[name]
    for config in (None, LEARNING):
        claimed = _hierarchy_against_edges(axioms, config)
        assert claimed is not None and pair in claimed, (name, claimed)
