"""The package's exception classes accept what the native core passes."""

import pytest
from tarnwick import exceptions

KINDS = [
    "BackendMismatchError",
    "BackendVersionError",
    "DisposedReasonerError",
    "ConcurrentMutationError",
    "ReasonerInterruptedError",
    "ReasonerTimeoutError",
    "ResourceLimitError",
    "OntologyProfileError",
    "UnsupportedDatatypeError",
    "InconsistentOntologyError",
    "BackendPoisonedError",
    "ReasonerStateError",
    "FeatureNotImplementedError",
    "InternalInvariantError",
]


@pytest.mark.parametrize("name", KINDS)
def test_each_kind_is_a_tarnwick_error_with_code_and_context(name):
    cls = getattr(exceptions, name)
    assert issubclass(cls, exceptions.TarnwickError) and issubclass(cls, Exception)
    error = cls("message", code="CODE", context={"k": "v"})
    assert (str(error), error.code, error.context) == ("message", "CODE", {"k": "v"})
    assert cls("bare").context == {}


def test_kind_specific_keywords_become_attributes():
    limit = exceptions.ResourceLimitError("over", limit="max_memory_bytes", observed=10, allowed=5)
    assert (limit.limit, limit.observed, limit.allowed, limit.code) == ("max_memory_bytes", 10, 5, "RESOURCE_LIMIT")
    assert exceptions.ResourceLimitError("x").limit is None
    profile = exceptions.OntologyProfileError("p", code="OWL2DL_PROFILE_VIOLATION",
                                              context={"issue_count": 2, "rule_ids": "A, B"})
    assert (profile.issue_count, profile.rule_ids) == (2, "A, B")
    feature = exceptions.FeatureNotImplementedError("f", feature_id="nominals")
    assert feature.feature_id == "nominals"
    with pytest.raises(TypeError):
        exceptions.InternalInvariantError("x", unknown=1)


@pytest.mark.parametrize("keywords,text", [
    ({}, "over"),
    (dict(limit="max_matches_per_generation", observed=2000001, allowed=2000000),
     "over: limit max_matches_per_generation (reached 2000001, allowed 2000000); the core fixes this limit; "
     "no configuration field raises it"),
    (dict(limit="max_memory_bytes", observed=10, allowed=5),
     "over: limit max_memory_bytes (reached 10, allowed 5); raise it with the configuration's max_memory_bytes "
     "or the CancellationHandle's max_memory_bytes"),
    (dict(limit="max_owned_bytes"), "over: limit max_owned_bytes; raise it with the max_owned_bytes keyword of "
                                    "session construction"),
])
def test_a_limit_error_says_which_limit_how_far_and_what_raises_it(keywords, text):
    error = exceptions.ResourceLimitError("over", **keywords)
    assert (str(error), error.message) == (text, "over")
