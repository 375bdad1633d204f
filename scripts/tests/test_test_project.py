#!/usr/bin/env python3
"""The test-project writer (scripts/demo/test_project.py) with the engine and the scripted front end: the demo
instrument through an empty graph renders to float32 stereo at 0 dB, twice into the same bytes; the graph that
names an atom class's settings writes them into the project, and its notes and per-voice atoms; a graph that wires
wrongly is refused by name.

    test_test_project.py ENGINE FRONTEND"""
import json
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "demo"))
import music  # noqa: E402
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None


class TestProjectWriter(unittest.TestCase):
    def test_the_instrument_alone_renders_at_0_db_and_repeats(self):
        with tempfile.TemporaryDirectory() as folder:
            project = pathlib.Path(folder) / "project.json"
            test_project.write({"output": "source"}, project)
            files = [test_project.render(project, folder, f"render-{i}.wav", engine=ENGINE, frontend=FRONTEND)
                     for i in range(2)]
            rate, samples = test_project.read_wave(files[0])
            self.assertEqual(rate, test_project.RATE)
            seconds = music.seconds_of(music.RENDER_END_BEAT - music.RENDER_START_BEAT)
            self.assertEqual(samples.shape, (round(seconds * rate), 2))
            # The demo's track plays at -6 dB and peaks near 0.32; this one at 0 dB.
            self.assertGreater(np.abs(samples).max(), 0.5)
            self.assertLess(np.abs(samples).max(), 1.0)
            self.assertEqual(files[0].read_bytes(), files[1].read_bytes())

    def test_members_and_wires_reach_the_project(self):
        text = test_project.project_text({
            "atoms": [{"name": "first", "class": "audio_delay_atom", "in_ports": ["stereo", "audio", "audio", "audio"],
                       "out_ports": ["stereo"], "members": {"max_delay_time": 0.75},
                       "inputs": ["source", 0.25, 1.0, 0.0]}],
            "output": ["first", 0]})
        self.assertIn('"max_delay_time(740)" : 0.75', text)
        self.assertIn('"unconnected_value(', text)
        self.assertIn("audio_delay_atom", text)

    def test_an_analysis_atom_gets_a_publishing_helper_at_its_handle(self):
        text = test_project.project_text({
            "atoms": [{"name": "meter", "class": "vu_meter_atom", "in_ports": ["stereo"], "inputs": ["source"],
                       "helper": 4096}],
            "output": "source"})
        helper = text[text.index('"engine_analysis_helper('):]
        helper = helper[:helper.index("}")]
        self.assertIn("engine_shared_memory_helper", helper)
        self.assertIn('"should_be_updated_by_engine(1975)" : true', helper)
        self.assertIn('"shared_memory_id(3595)" : 4096', helper)

    def test_a_script_of_changes_names_the_graphs_atoms_by_their_ids(self):
        with tempfile.TemporaryDirectory() as folder:
            ids = test_project.write({"atoms": [{"name": "meter", "class": "vu_meter_atom", "in_ports": ["stereo"],
                                                 "inputs": ["source"]}], "output": "source"},
                                     pathlib.Path(folder) / "project.json")
            self.assertEqual(list(ids), ["meter"])
            self.assertIn(f'"object_id" : {ids["meter"]},',
                          (pathlib.Path(folder) / "project.json").read_text().replace("object_id :", '"object_id" :'))
            script = pathlib.Path(folder) / "script.json"
            test_project.write_script(script, [(ids["meter"], 11044, 12), (ids["meter"], 6571, 0.5)])
            text = script.read_text()
            self.assertIn('int32_value_change_request(73)', text)
            self.assertIn(f'"object_id(29)" : {ids["meter"]}, "property_id(82)" : 6571, "value(71)" : 0.5', text)
            with self.assertRaises(ValueError):
                test_project.write_script(script, [(ids["meter"], 11044, "12")])

    def test_notes_and_polyphonic_atoms_reach_the_project(self):
        graph = {"notes": [[64, 1.0, 2.0, 0.5]],
                 "atoms": [{"name": "lfo", "class": "lfo_atom", "in_ports": ["audio"], "out_ports": ["audio"],
                            "inputs": [1.0], "polyphonic": True}],
                 "output": "source"}
        def polyphonic_settings(graph):
            return sum(line.strip() == '"is_polyphonic(615)" : true,'
                       for line in test_project.project_text(graph).splitlines())
        # The instrument's five voice atoms, and the graph's atom when it asks.
        self.assertEqual(polyphonic_settings(graph), 6)
        graph["atoms"][0]["polyphonic"] = False
        self.assertEqual(polyphonic_settings(graph), 5)
        self.assertNotEqual(test_project.project_text(graph), test_project.project_text(dict(graph, notes=[])))
        with self.assertRaises(ValueError) as raised:
            test_project.project_text(dict(graph, notes=[[64, 1.0]]))
        self.assertIn("key, start, length and velocity", str(raised.exception))

    def test_bad_graphs_are_refused(self):
        delay = {"name": "d", "class": "audio_delay_atom", "in_ports": ["stereo"], "out_ports": ["stereo"]}
        cases = [
            ({"atoms": [dict(delay, inputs=["nowhere"])], "output": "d"}, "no earlier atom named 'nowhere'"),
            ({"atoms": [dict(delay, inputs=[])], "output": "d"}, "0 inputs for 1 inports"),
            ({"atoms": [dict(delay, inputs=["source"], in_ports=["wobbly"])], "output": "d"}, "unknown port kind"),
            ({"source": "none", "output": "source"}, "source is \"none\""),
            ({"atoms": [dict(delay, inputs=["source"], helper=4)], "output": "d"}, "helper 4 is no handle"),
            ({"atoms": [dict(delay, inputs=["source"], members={"buffer": {"atom": "later"}})], "output": "d"},
             "no earlier atom named 'later'"),
            ({"atoms": [dict(delay, inputs=["source"], helper="64")], "output": "d"}, "helper '64' is no handle"),
            ({"atoms": [dict(delay, inputs=["source"]), dict(delay, inputs=["source"])]}, "a name of its own"),
            ({"atoms": test_project.sampler("none"), "output": "sampler"}, "no multisample named 'none'"),
            ({"multisamples": {"keys": [{"low_key": 0}]}, "atoms": test_project.sampler("keys"), "output": "sampler"},
             "a \"sample\" with a \"local_playback_path\""),
            ({"atoms": [dict(delay, inputs=["source"])], "output": "d",
              "port_observers": [{"class": "audio_port_observer", "object": "e", "port_index": 0,
                                  "shared_memory_id": 64}]}, "the \"object\" an atom's name"),
        ]
        for graph, message in cases:
            with self.subTest(message=message), self.assertRaises(ValueError) as raised:
                test_project.project_text(graph)
            self.assertIn(message, str(raised.exception))


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
