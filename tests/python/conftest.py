"""Lines tests leave for the end of the run (tallies that should be seen
without -s): a test adds them through the `run_summary` fixture, a dict of
title -> lines, and they are printed after the results."""

import pytest

_SUMMARY = pytest.StashKey[dict]()


@pytest.fixture(scope="session")
def run_summary(request):
    return request.config.stash.setdefault(_SUMMARY, {})


def pytest_terminal_summary(terminalreporter, config):
    for title, lines in config.stash.get(_SUMMARY, {}).items():
        terminalreporter.section(title)
        for line in lines:
            terminalreporter.write_line(line)
