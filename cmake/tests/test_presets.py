"""cmake/presets.py, which ./run reads its platforms and sanitized builds
from, and the workflow presets beside the configure presets."""
import json
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import presets  # noqa: E402


def document(*configure):
    return json.dumps({"version": 6, "configurePresets": list(configure)})


BASE = {"name": "base", "hidden": True, "cacheVariables": {"BUILD_TESTING": "ON"}}
ASAN = {"name": "asan", "hidden": True, "cacheVariables": {"AIR_SANITIZE": "address"}}
PLAIN = {"name": "plain", "hidden": True, "cacheVariables": {"AIR_SANITIZE": ""}}


@pytest.mark.parametrize(
    "configure, platform, sanitized",
    [
        # A hidden preset is never built, whatever it sets.
        ([BASE, ASAN, {"name": "x", "inherits": "base"}], ["x"], []),
        # The sanitizer set by inheritance, the parent named as a string or in a list.
        ([ASAN, {"name": "s", "inherits": "asan"}], [], ["s"]),
        ([BASE, ASAN, {"name": "s", "inherits": ["base", "asan"]}], [], ["s"]),
        # The first parent named wins over the later ones.
        ([ASAN, PLAIN, {"name": "p", "inherits": ["plain", "asan"]}], ["p"], []),
        ([ASAN, PLAIN, {"name": "s", "inherits": ["asan", "plain"]}], [], ["s"]),
        # The preset's own value wins over its parents'.
        ([ASAN, {"name": "p", "inherits": "asan", "cacheVariables": {"AIR_SANITIZE": ""}}], ["p"], []),
        # Through two levels, in the document's order.
        (
            [BASE, ASAN, {"name": "mid", "hidden": True, "inherits": "asan"}, {"name": "b", "inherits": "base"},
             {"name": "a", "inherits": "mid"}],
            ["b"],
            ["a"],
        ),
    ],
)
def test_platform_and_sanitized_presets(configure, platform, sanitized):
    text = document(*configure)
    assert presets.names("platform", text) == platform
    assert presets.names("sanitized", text) == sanitized


def test_every_visible_preset_has_its_workflow():
    """cmake --workflow --preset <name> configures, builds and tests each
    preset ./run builds, with the build and test presets of the same name."""
    tree = json.loads(presets.PRESETS.read_text())
    visible = [p["name"] for p in tree["configurePresets"] if not p.get("hidden")]
    assert set(presets.names("platform", presets.PRESETS.read_text())) | set(
        presets.names("sanitized", presets.PRESETS.read_text())
    ) == set(visible)
    builds = {p["name"]: p for p in tree["buildPresets"]}
    tests = {p["name"]: p for p in tree["testPresets"]}
    workflows = {p["name"]: p for p in tree["workflowPresets"]}
    for name in visible:
        assert builds[name]["configurePreset"] == name
        assert tests[name]["configurePreset"] == name
        assert [(s["type"], s["name"]) for s in workflows[name]["steps"]] == [
            ("configure", name),
            ("build", name),
            ("test", name),
        ]
