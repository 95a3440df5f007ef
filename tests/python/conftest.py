"""Lines tests leave for the end of the run (tallies that should be seen
without -s): a test adds them through the `run_summary` fixture, a dict of
title -> lines, and they are printed after the results.

Under pytest-xdist each worker keeps its own dict; the workers hand theirs
to the controller when they finish, and the controller prints them all."""

import pytest

_SUMMARY = pytest.StashKey[dict]()


def _summary(config) -> dict:
    return config.stash.setdefault(_SUMMARY, {})


@pytest.fixture(scope="session")
def run_summary(request):
    return _summary(request.config)


def pytest_sessionfinish(session):
    workeroutput = getattr(session.config, "workeroutput", None)
    if workeroutput is not None:
        workeroutput["run_summary"] = _summary(session.config)


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    merged = _summary(node.config)
    for title, lines in getattr(node, "workeroutput", {}).get("run_summary", {}).items():
        merged.setdefault(title, []).extend(lines)


def pytest_terminal_summary(terminalreporter, config):
    for title, lines in _summary(config).items():
        terminalreporter.section(title)
        for line in lines:
            terminalreporter.write_line(line)
