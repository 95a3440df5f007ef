"""Sessions over property chains long enough that their clause cannot number
its variables by first occurrence and still keep its atoms in text order: the
program is accepted and the chain reasons; shorter clauses keep the strict
numbering rule."""

import pytest
from tarnwick import exceptions

from _session_docs import K, d, new_session, query, result_records

LINKS = 11  # r1 o ... o r11 below s: twelve variables
# Predicates: B, not B, r, s.
B, NOT_B, R, S = 0, 1, 2, 3


def v(i):
    return ("var", i)


def chain_atoms(length):
    """r(x0, x1) ... r(x(n-1), xn) in the text order of the atoms, where the
    index 10 sorts between 1 and 2, so the variables do not appear in
    first-occurrence order once the chain passes ten links."""
    atoms = [(R, [v(i), v(i + 1)]) for i in range(length)]
    return sorted(atoms, key=lambda a: (str(a[1][0][1]), str(a[1][1][1])))


def chain_program(length=LINKS, missing_link=None, body=None):
    """r(a0, a1) ... r(a10, a11); the chain of r below s; s(x, y) -> B(x)."""
    individuals = LINKS + 1
    facts = [(R, [("ind", i), ("ind", i + 1)], [0]) for i in range(LINKS) if i != missing_link]
    return d.Program(
        symbols={
            "class_expression": ["class:B"],
            "entity": ["class:B"],
            "individual": [f"individual:a{i:02d}" for i in range(individuals)],
            "object_role": ["object_property:r", "object_property:s"],
        },
        predicates=[
            d.Predicate(K.CONCEPT, "O", symbol=0),
            d.Predicate(K.NEGATED_CONCEPT, "O", symbol=0),
            d.Predicate(K.OBJECT_ROLE, "OO", role=0),
            d.Predicate(K.OBJECT_ROLE, "OO", role=1),
        ],
        clauses=[
            d.Clause(body=body if body is not None else chain_atoms(length), head=[(S, [v(0), v(length)])],
                     provenance=[0]),
            d.Clause(body=[(S, [v(0), v(1)])], head=[(B, [v(0)])], provenance=[0]),
        ],
        positive_facts=facts,
        roles=d.RoleModel(object_roles=2, inverse=[0, 1], top_object=0, bottom_object=0,
                          chains=[([0] * length, 1)]),
        expressivity=("complex_roles",),
    )


def test_the_long_chain_is_written_out_of_first_occurrence_order():
    indices = [t[1] for atom in chain_atoms(LINKS) for t in atom[1]]
    first_seen = list(dict.fromkeys(indices))
    assert sorted(first_seen) == list(range(LINKS + 1))
    assert first_seen != list(range(LINKS + 1))


# (missing fact link, individual asked about, satisfiable once not-B is added)
CASES = [
    (None, 0, 0),  # s(a0, a11) follows from the eleven links, so B(a0)
    (None, 1, 1),  # only ten links start at a1
    (5, 0, 1),     # a broken path entails nothing
]


@pytest.mark.parametrize("missing,individual,outcome", CASES)
def test_a_twelve_variable_chain_reasons_in_a_session(missing, individual, outcome):
    session, o, _ = new_session(chain_program(missing_link=missing))
    document = session.check(query(o, negative=((NOT_B, [("ind", individual)]),)))
    (record,) = result_records(document, 1)
    assert record[0] == outcome


def test_a_short_clause_must_still_number_by_first_occurrence():
    # Ten variables, text-sorted, but x1 is met before x0.
    body = sorted([(R, [v(i + 1), v(i)]) for i in range(9)], key=lambda a: str(a[1][0][1]))
    with pytest.raises(exceptions.BackendMismatchError) as info:
        new_session(chain_program(length=9, body=body))
    assert info.value.code == "NATIVE_WIRE_INVALID"
    assert "clause variables must follow canonical first-occurrence numbering" in str(info.value)
