#!/usr/bin/env python3
"""The LFO atom in a rendered project: one note held over the render, the LFO of its voice through the voice sum to
the device's output, the track at 0 dB, rendered to float32 by the engine through the scripted front end. A free
2 Hz bipolar sine has its fundamental at 2 Hz, peaks at 1 and runs straight between control points; a square
synced at one cycle per beat at 120 bpm changes at every half beat; a random shape renders into the same bytes
twice.

    test_lfo_render.py ENGINE FRONTEND"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None
RATE = test_project.RATE
CONTROL_PERIOD = 64
# 120 bpm: half a beat.
HALF_BEAT_FRAMES = RATE // 4
SHAPES = {"sine": 0, "square": 2, "sample_and_hold": 5}


def lfo_graph(rate, shape, synced=False):
    """One held note; its voice's LFO (rate, shape, synced or free) summed over the voices."""
    in_ports, inputs = ["audio", "integer"], [rate, SHAPES[shape]]
    if synced:
        in_ports += ["trigger", "boolean"]
        inputs += [0.0, 1.0]
    return {"notes": [[60, 0.0, 8.0, 1.0]],
            "atoms": [{"name": "lfo", "class": "lfo_atom", "in_ports": in_ports, "out_ports": ["audio"],
                       "members": {"bipolar": True}, "inputs": inputs, "polyphonic": True},
                      {"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["audio"], "out_ports": ["audio"],
                       "inputs": ["lfo"], "polyphonic": True}],
            "output": "sum"}


def rendered(graph, folder, name="render.wav"):
    project = pathlib.Path(folder) / (name + ".json")
    test_project.write(graph, project)
    return test_project.render(project, folder, name, engine=ENGINE, frontend=FRONTEND)


def upward_crossings(x):
    """The fractional frames at which x passes 0 upwards, interpolated between frames."""
    k = np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]
    return k + x[k] / (x[k] - x[k + 1])


class LfoRenderTest(unittest.TestCase):
    def test_a_free_bipolar_sine(self):
        with tempfile.TemporaryDirectory() as folder:
            rate, samples = test_project.read_wave(rendered(lfo_graph(2.0, "sine"), folder))
        self.assertEqual(rate, RATE)
        np.testing.assert_array_equal(samples[:, 0], samples[:, 1])
        x = samples[:, 0].astype(np.float64)
        crossings = upward_crossings(x)
        self.assertGreaterEqual(len(crossings), 6)
        frequency = (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])
        self.assertAlmostEqual(frequency / 2.0, 1.0, delta=1e-3)
        self.assertAlmostEqual(x.max(), 1.0, delta=1e-3)
        self.assertAlmostEqual(x.min(), -1.0, delta=1e-3)
        # Straight between control points: the slope changes only every 64 frames, at one place in the period.
        bends = np.nonzero(np.abs(np.diff(x, 2)) > 1e-6)[0] + 1
        self.assertGreater(len(bends), 100)
        self.assertEqual(len(set(bends % CONTROL_PERIOD)), 1, sorted(set(bends % CONTROL_PERIOD)))

    def test_a_synced_square_changes_at_every_half_beat(self):
        with tempfile.TemporaryDirectory() as folder:
            _, samples = test_project.read_wave(rendered(lfo_graph(1.0, "square", synced=True), folder))
        x = samples[:, 0]
        self.assertEqual(x.max(), 1.0)
        self.assertEqual(x.min(), -1.0)
        changes = np.nonzero(np.diff(np.sign(x)) != 0)[0] + 1
        # The first half of each cycle is −1, the second 1. The ramp of each edge passes 0 once, or touches it at a frame; keep the first frame of each edge.
        edges = [frame for k, frame in enumerate(changes) if k == 0 or frame - changes[k - 1] > CONTROL_PERIOD]
        edges = [frame for frame in edges if frame > CONTROL_PERIOD]
        self.assertEqual(len(edges), len(x) // HALF_BEAT_FRAMES - 1)
        for k, frame in enumerate(edges, 1):
            self.assertLessEqual(abs(frame - k * HALF_BEAT_FRAMES), CONTROL_PERIOD, (k, frame))
            self.assertEqual(np.sign(x[frame + CONTROL_PERIOD]), 1.0 if k % 2 else -1.0, (k, frame))

    def test_a_random_shape_renders_into_the_same_bytes_twice(self):
        with tempfile.TemporaryDirectory() as folder:
            graph = lfo_graph(5.0, "sample_and_hold")
            files = [rendered(graph, folder, f"render-{k}.wav") for k in range(2)]
            _, samples = test_project.read_wave(files[0])
            self.assertGreater(len(np.unique(samples[:, 0])), 20)
            self.assertEqual(files[0].read_bytes(), files[1].read_bytes())


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
