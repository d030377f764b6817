"""host/design/setting_table.py: the three places it writes are what the tree
holds, and a change of its table reaches all three, which its check finds
stale until it is run."""
import importlib
import os
import shutil
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))


DESIGN = os.path.join(ROOT, "host", "design")


def load():
    """The table's module afresh: the tests change its globals."""
    if DESIGN not in sys.path:
        sys.path.insert(0, DESIGN)
    return importlib.reload(importlib.import_module("setting_table"))


def test_the_tree_holds_what_the_table_writes():
    assert load().main(["--check"]) == 0


def test_a_changed_row_reaches_every_place_and_the_check_sees_it_until_written(tmp_path, capsys):
    table = load()
    for path, _, _ in table.PLACES:
        os.makedirs(tmp_path / os.path.dirname(path), exist_ok=True)
        shutil.copy(os.path.join(ROOT, path), tmp_path / path)
    shutil.copy(os.path.join(ROOT, ".clang-format"), tmp_path / ".clang-format")
    table.ROOT = str(tmp_path)
    decay = next(s for s in table.SETTINGS if s["name"] == "decay")
    decay["help"] = "how long the ambience rings"
    decay["max"] = 7.5
    decay["default"] = 0.8
    assert table.main(["--check"]) == 1
    said = capsys.readouterr().out
    assert all(path in said for path, _, _ in table.PLACES), said
    assert table.main([]) == 0
    assert table.main(["--check"]) == 0
    text = {path: (tmp_path / path).read_text() for path, _, _ in table.PLACES}
    assert '"how long the ambience rings"' in text["host/design/src/settings.cpp"]
    assert "7.5" in text["host/design/src/settings.cpp"]
    assert "/* decay, 0.2 to 7.5 s: how long the ambience rings */" in text["sdk/include/GuitarAirMixer/designer.h"]
    assert "time for the ambience to fall" not in text["sdk/include/GuitarAirMixer/designer.h"]
    assert "double decay_s = 0.8;" in text["host/design/include/airhost/settings.h"]


def test_a_place_without_its_markers_or_its_file_is_refused(tmp_path):
    table = load()
    path = "host/design/include/airhost/settings.h"
    os.makedirs(tmp_path / os.path.dirname(path))
    source = open(os.path.join(ROOT, path)).read()
    (tmp_path / path).write_text(source.replace(table.END, "the end"))
    table.ROOT = str(tmp_path)
    with pytest.raises(SystemExit, match="wants one"):
        table.written(path, "//", table.cpp_fields())
    with pytest.raises(SystemExit, match="no such file"):
        table.written("host/design/src/settings.cpp", "//", table.cpp_rows())
