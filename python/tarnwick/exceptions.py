"""Exceptions raised by tarnwick.

The native core raises these classes by name: it calls each with the error
message as the only positional argument and the keywords that suit the kind
of failure, and the values become attributes of the exception.
"""

from __future__ import annotations

from typing import Any, Mapping, Optional

__all__ = [
    "TarnwickError",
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


class TarnwickError(Exception):
    """Base class of every tarnwick failure.

    ``code`` is the stable upper-case error code (None when the native core
    did not pass one) and ``context`` a dict of further details.
    """

    def __init__(self, message: str = "", *, code: Optional[str] = None,
                 context: Optional[Mapping[str, Any]] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.context = dict(context) if context is not None else {}

    def __str__(self) -> str:
        return self.message


class BackendMismatchError(TarnwickError):
    """Invalid input: a malformed document or an argument the core refuses."""


class BackendVersionError(TarnwickError):
    """An unsupported version of a wire, trace or the core contract."""


class DisposedReasonerError(TarnwickError):
    """The session was closed."""


class ConcurrentMutationError(TarnwickError):
    """A second operation was started while one was active."""


class ReasonerInterruptedError(TarnwickError):
    """The operation was interrupted through its cancellation handle."""


class ReasonerTimeoutError(TarnwickError):
    """The operation's deadline passed."""


class ResourceLimitError(TarnwickError):
    """A named limit was reached.

    ``limit`` names the limit, ``observed`` the amount that was reached and
    ``allowed`` the limit's value; each is None when not known.
    """

    def __init__(self, message: str = "", *, limit: Optional[str] = None,
                 observed: Optional[int] = None, allowed: Optional[int] = None,
                 code: Optional[str] = "RESOURCE_LIMIT",
                 context: Optional[Mapping[str, Any]] = None) -> None:
        super().__init__(message, code=code, context=context)
        self.limit = limit
        self.observed = observed
        self.allowed = allowed

    def __str__(self) -> str:
        # The message is the core's own; a caller also needs to know which
        # limit it was, how far it went and whether anything raises it.
        if self.limit is None:
            return self.message
        reached = []
        if self.observed is not None:
            reached.append(f"reached {self.observed}")
        if self.allowed is not None:
            reached.append(f"allowed {self.allowed}")
        detail = f"limit {self.limit}" + (f" ({', '.join(reached)})" if reached else "")
        return f"{self.message}: {detail}; {RAISED_BY.get(self.limit, FIXED_LIMIT)}"


# How a caller raises each limit that can be raised; every other limit is
# fixed by the core.
RAISED_BY = {
    "max_memory_bytes": "raise it with the configuration's max_memory_bytes or the CancellationHandle's "
                        "max_memory_bytes",
    "max_owned_bytes": "raise it with the max_owned_bytes keyword of session construction",
}
FIXED_LIMIT = "the core fixes this limit; no configuration field raises it"


class OntologyProfileError(TarnwickError):
    """The ontology is outside the OWL 2 DL profile.

    ``issue_count`` counts the error diagnostics and ``rule_ids`` lists the
    violated rules, comma-separated.
    """

    def __init__(self, message: str = "", *, code: Optional[str] = None,
                 context: Optional[Mapping[str, Any]] = None) -> None:
        super().__init__(message, code=code, context=context)
        self.issue_count = self.context.get("issue_count")
        self.rule_ids = self.context.get("rule_ids")


class UnsupportedDatatypeError(TarnwickError):
    """A datatype whose semantics cannot be evaluated."""


class InconsistentOntologyError(TarnwickError):
    """A service that is undefined for an inconsistent ontology."""


class BackendPoisonedError(TarnwickError):
    """A native fault was contained; the session can only be closed."""


class ReasonerStateError(TarnwickError):
    """A session was used in a forked child process."""


class FeatureNotImplementedError(TarnwickError):
    """A feature the native engine does not implement; ``feature_id`` names it."""

    def __init__(self, message: str = "", *, feature_id: Optional[str] = None,
                 code: Optional[str] = "FEATURE_NOT_IMPLEMENTED",
                 context: Optional[Mapping[str, Any]] = None) -> None:
        super().__init__(message, code=code, context=context)
        self.feature_id = feature_id


class InternalInvariantError(TarnwickError):
    """A broken internal invariant: a bug in tarnwick."""
