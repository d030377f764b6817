#!/usr/bin/python3
"""The configure presets of CMakePresets.json, in its order, one a line.

    presets.py platform    those that build a platform's libraries into dist/<platform>/
    presets.py sanitized   those that build the native suite once more under
                           sanitizers (AIR_SANITIZE set, directly or by inheritance)
"""
import json
import pathlib
import sys

PRESETS = pathlib.Path(__file__).resolve().parent.parent / "CMakePresets.json"


def variables(preset, presets):
    """The preset's cache variables with those it inherits: the first preset
    named in "inherits" wins over the later ones, the preset's own values over all."""
    values = {}
    parents = preset.get("inherits", [])
    for parent in reversed([parents] if isinstance(parents, str) else parents):
        values.update(variables(presets[parent], presets))
    values.update(preset.get("cacheVariables", {}))
    return values


def names(kind, document):
    """The visible configure presets of the document (CMakePresets.json's
    text) of that kind, in its order."""
    presets = {p["name"]: p for p in json.loads(document)["configurePresets"]}
    return [
        name
        for name, preset in presets.items()
        if not preset.get("hidden") and bool(variables(preset, presets).get("AIR_SANITIZE")) == (kind == "sanitized")
    ]


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("platform", "sanitized"):
        sys.exit(__doc__)
    print("\n".join(names(sys.argv[1], PRESETS.read_text())))
