"""The bundle's Turtle as a strict LV2 linter reads it, beyond what
lv2_validate checks: a released version in the plugin file and the manifest,
a licence, an author with name, mail and homepage, a short description and a
project, a comment on every port, the controls in the groups room, tone and
mix, and the bypass as an integer toggle that is on by default.

    AIR_LV2_BUNDLE=path/to/guitar-air-mixer.lv2 python3 -m pytest turtle_test.py
"""
import os
import pathlib

import pytest
import rdflib
from rdflib import Literal, Namespace, URIRef

# Open namespaces: pytest looks into a test module's globals, and rdflib's
# closed ones warn at every unknown name.
RDF = Namespace("http://www.w3.org/1999/02/22-rdf-syntax-ns#")
RDFS = Namespace("http://www.w3.org/2000/01/rdf-schema#")
XSD = Namespace("http://www.w3.org/2001/XMLSchema#")
LV2 = Namespace("http://lv2plug.in/ns/lv2core#")
DOAP = Namespace("http://usefulinc.com/ns/doap#")
FOAF = Namespace("http://xmlns.com/foaf/0.1/")
PG = Namespace("http://lv2plug.in/ns/ext/port-groups#")
UI = Namespace("http://lv2plug.in/ns/extensions/ui#")
UNITS = Namespace("http://lv2plug.in/ns/extensions/units#")
PLUGIN = URIRef("urn:guitar-air-mixer:lv2:ambience")

# Where a host's panel shows each setting.
GROUPS = {
    "room": ["predelay", "size", "decay", "diffusion"],
    "tone": ["damping", "lowcut", "highcut"],
    "mix": ["width", "wet", "dry", "trails", "quality"],
}


def load(name):
    bundle = pathlib.Path(os.environ["AIR_LV2_BUNDLE"]).resolve()
    graph = rdflib.Graph()
    graph.parse(bundle / name, format="turtle", publicID=bundle.as_uri() + "/")
    return graph


@pytest.fixture(scope="module")
def plugin():
    return load("guitar_air_mixer.ttl")


@pytest.fixture(scope="module")
def manifest():
    return load("manifest.ttl")


def one(graph, subject, predicate):
    values = list(graph.objects(subject, predicate))
    assert len(values) == 1, f"{subject} has {len(values)} values of {predicate}, not one"
    return values[0]


def integer(value):
    assert isinstance(value, Literal) and value.datatype == XSD.integer, f"{value!r} is not an integer literal"
    return value.toPython()


def text(value):
    assert isinstance(value, Literal) and str(value).strip(), f"{value!r} is not a text"
    return str(value)


def ports(graph):
    return {str(one(graph, port, LV2.symbol)): port for port in graph.objects(PLUGIN, LV2.port)}


def test_version_is_a_release_and_the_manifest_says_the_same(plugin, manifest):
    versions = []
    for graph in (plugin, manifest):
        minor = integer(one(graph, PLUGIN, LV2.minorVersion))
        micro = integer(one(graph, PLUGIN, LV2.microVersion))
        # LV2 reads minor 0 and odd numbers as development versions.
        assert minor > 0 and minor % 2 == 0 and micro % 2 == 0, f"{minor}.{micro} is a development version"
        versions.append((minor, micro))
    assert versions[0] == versions[1]


def test_licence_author_short_description_and_project(plugin):
    assert isinstance(one(plugin, PLUGIN, DOAP.license), URIRef)
    assert (PLUGIN, RDF.type, DOAP.Project) in plugin, "doap:maintainer applies to a doap:Project"
    author = one(plugin, PLUGIN, DOAP.maintainer)
    text(one(plugin, author, FOAF.name))
    mail = str(one(plugin, author, FOAF.mbox))
    assert mail.startswith("mailto:") and "@" in mail, mail
    assert str(one(plugin, author, FOAF.homepage)).startswith("https://")
    short = text(one(plugin, PLUGIN, DOAP.shortdesc))
    assert len(short) <= 80 and "\n" not in short, "a short description is one short line"

    project = one(plugin, PLUGIN, LV2.project)
    assert (project, RDF.type, DOAP.Project) in plugin
    assert text(one(plugin, project, DOAP.name)) == text(one(plugin, PLUGIN, DOAP.name))
    assert one(plugin, project, DOAP.license) == one(plugin, PLUGIN, DOAP.license)


def test_every_port_has_a_comment(plugin):
    found = ports(plugin)
    assert len(found) == 5 + sum(len(symbols) for symbols in GROUPS.values())
    for symbol, port in found.items():
        comments = [text(c) for c in plugin.objects(port, RDFS.comment)]
        assert len(comments) == 1, f"port {symbol} has {len(comments)} comments, not one"


def test_controls_are_grouped_room_tone_mix(plugin):
    found = ports(plugin)
    for symbol, port in found.items():
        if (port, RDF.type, LV2.ControlPort) in plugin and symbol != "enabled":
            groups = list(plugin.objects(port, PG.group))
            assert len(groups) == 1, f"control {symbol} is in {len(groups)} groups, not one"
            group = groups[0]
            assert (group, RDF.type, PG.Group) in plugin, f"{symbol}'s group {group} is not a pg:Group"
            text(one(plugin, group, LV2.name))
            assert str(one(plugin, group, LV2.symbol)) in GROUPS, f"{symbol} is in group {group}"
    for name, symbols in GROUPS.items():
        for symbol in symbols:
            group = one(plugin, found[symbol], PG.group)
            assert str(one(plugin, group, LV2.symbol)) == name, f"{symbol} is not in {name}"


@pytest.mark.parametrize("symbol, default", [("enabled", 1), ("trails", 0)])
def test_switches_are_integer_toggles(plugin, symbol, default):
    port = ports(plugin)[symbol]
    if symbol == "enabled":
        assert one(plugin, port, LV2.designation) == LV2.enabled
    properties = set(plugin.objects(port, LV2.portProperty))
    assert {LV2.toggled, LV2.integer} <= properties, properties
    bounds = [integer(one(plugin, port, p)) for p in (LV2.default, LV2.minimum, LV2.maximum)]
    assert bounds == [default, 0, 1]


def test_the_panel_is_an_x11_ui_in_the_bundle(plugin, manifest):
    """The plugin names its panel; the manifest gives the panel's binary,
    which the bundle holds, and the panel asks for the host's window and
    idle calls, which it cannot do without."""
    ui = one(plugin, PLUGIN, UI.ui)
    assert (ui, RDF.type, UI.X11UI) in plugin and (ui, RDF.type, UI.X11UI) in manifest
    binary = pathlib.Path(str(one(manifest, ui, UI.binary)).removeprefix("file://"))
    assert binary.name == "guitar_air_mixer_ui.so" and binary.is_file(), binary
    assert set(plugin.objects(ui, LV2.requiredFeature)) == {UI.parent, UI.idleInterface}
    assert one(plugin, ui, LV2.extensionData) == UI.idleInterface


def test_quality_is_a_list_of_its_two_names_fine_by_default(plugin):
    port = ports(plugin)["quality"]
    properties = set(plugin.objects(port, LV2.portProperty))
    assert {LV2.enumeration, LV2.integer} <= properties, properties
    assert (port, UNITS.unit, None) not in plugin, "a list of names has no unit"
    bounds = [integer(one(plugin, port, p)) for p in (LV2.default, LV2.minimum, LV2.maximum)]
    assert bounds == [1, 0, 1]
    points = {text(one(plugin, point, RDFS.label)): integer(one(plugin, point, RDF.value))
              for point in plugin.objects(port, LV2.scalePoint)}
    assert points == {"eco": 0, "fine": 1}, points
