"""bench/run_bench.py's reading of a benchmark program's results: the
medians and the counters of every benchmark a program registers, where
the benchmarks differ in their counters (the designer's: design_into and
validate have none, ring_loop_peak three). Nothing here is timed: the
repetitions are as short as Google Benchmark allows and no figure is
checked but the counters'.

Environment: AIR_BUILD_DIR (the linux-x86_64 build, built)."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import run_bench  # noqa: E402

DESIGN_BENCH = os.path.join(os.environ["AIR_BUILD_DIR"], "air_design_bench")
# One preset at one rate: each benchmark of the program once, in its order.
ONE_PRESET = "--benchmark_filter=/studio/48000$"


@pytest.fixture
def report(tmp_path, monkeypatch):
    monkeypatch.setattr(run_bench, "OUT", str(tmp_path))
    monkeypatch.setattr(run_bench, "BENCHMARK_FLAGS", [
        "--benchmark_repetitions=2", "--benchmark_min_time=0.001", "--benchmark_report_aggregates_only=true",
        "--benchmark_color=false"])
    return run_bench


def test_benchmarks_without_counters_beside_ones_with_counters_all_reach_the_report(report):
    found = report.medians(DESIGN_BENCH, "design", [ONE_PRESET], time="real_time")
    assert sorted(found) == ["design_into/studio/48000", "ring_loop_peak/studio/48000", "validate/studio/48000"]
    assert all(ns > 0 for ns in found.values()), found
    bounds = report.counter_medians("design", "bound")
    peaks = report.counter_medians("design", "peak")
    assert list(bounds) == list(peaks) == ["ring_loop_peak/studio/48000"]
    # The loop's largest gain found on the grid, and the bound above it
    # below the validator's limit: the designer's block is stable.
    assert 0 < peaks["ring_loop_peak/studio/48000"] <= bounds["ring_loop_peak/studio/48000"] < 0.98


def test_the_designer_table_shows_each_benchmark_with_its_counters(report, tmp_path, capsys, monkeypatch):
    report.BENCHMARK_FLAGS.append(ONE_PRESET)
    monkeypatch.setattr(report, "NATIVE", os.path.dirname(DESIGN_BENCH))
    report.calls("air_design_bench", "design", "designer:", 32, counters=(("bound", "%.4f"), ("grid", "%.0f")))
    lines = capsys.readouterr().out.strip("\n").split("\n")
    assert lines[0] == "designer:"
    rows = {line.split()[0]: line.split()[1:] for line in lines[1:]}
    assert sorted(rows) == ["design_into/studio/48000", "ring_loop_peak/studio/48000", "validate/studio/48000"]
    assert rows["design_into/studio/48000"][1:] == ["ns"]
    peak_row = rows["ring_loop_peak/studio/48000"]
    assert peak_row[1] == "ns" and peak_row[2] == "bound" and peak_row[4] == "grid", peak_row
    assert int(peak_row[5]) > 0
    assert open(tmp_path / "design.txt").read() == "\n".join(lines) + "\n"
