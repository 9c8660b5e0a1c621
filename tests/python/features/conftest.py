"""Fixtures of the feature suites (the camera helpers are in feature_helpers.py)."""

import os

import pytest


@pytest.fixture(scope="module")
def build_dir_m():
    return os.environ.get("KELO_BUILD_DIR", "")
