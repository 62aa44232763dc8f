"""pytest fixtures of the X tests: one harness session per test, closed after it."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xharness  # noqa: E402


@pytest.fixture
def session(request):
    s = xharness.Session(request.node.name)
    yield s
    s.close()


@pytest.fixture
def unprivileged_session(request):
    s = xharness.Session(request.node.name, user=xharness.UNPRIVILEGED)
    yield s
    s.close()
