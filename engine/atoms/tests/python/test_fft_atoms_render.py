#!/usr/bin/env python3
"""The FFT and IFFT atoms in a rendered project: the demo instrument's voice-combiner output through an FFT atom
(order 10, the square root of the Hanning window, overlap 0.5) into an IFFT atom with the same window, rendered to
float32 by the engine through the scripted front end. Root-Hann analysis and synthesis at half overlap sum to one,
so the render equals the one without the two atoms delayed by the frame size, 1024 frames, once two frames
overlap (from frame 1536), with an error below -100 dB of the signal. A second render is the same byte for byte.

    test_fft_atoms_render.py ENGINE FRONTEND"""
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
N = 1024
HANNING = 4
NOTES = [[45, 0.0, 4.0, 1.0], [57, 1.0, 3.0, 0.8], [64, 2.0, 2.0, 0.6]]

SPECTRAL = {"notes": NOTES,
            "atoms": [{"name": "fft", "class": "fft_atom", "in_ports": ["stereo"], "out_ports": ["trigger"],
                       "members": {"effective_fft_order": 10, "window_function": HANNING, "window_sqrt": True,
                                   "overlap": 0.5},
                       "inputs": ["source"]},
                      {"name": "ifft", "class": "ifft_atom", "in_ports": ["trigger"], "out_ports": ["stereo"],
                       "members": {"effective_fft_order": 10, "window_function": HANNING, "window_sqrt": True},
                       "inputs": ["fft"]}],
            "output": "ifft"}


class SpectralAtomsRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def render(self, name, graph):
        directory = pathlib.Path(self.folder.name)
        project = directory / f"{name}.json"
        test_project.write(graph, project)
        path = test_project.render(project, directory, f"{name}.wav", engine=ENGINE, frontend=FRONTEND)
        rate, samples = test_project.read_wave(path)
        self.assertEqual(rate, RATE)
        return path, samples.astype(np.float64)

    def test_the_round_trip_is_the_plain_render_delayed_by_one_frame(self):
        _, plain = self.render("plain", {"notes": NOTES, "output": "source"})
        first, spectral = self.render("spectral", SPECTRAL)
        second, _ = self.render("spectral-again", SPECTRAL)
        self.assertEqual(first.read_bytes(), second.read_bytes())
        self.assertGreater(np.abs(plain).max(), 0.05)
        length = min(len(plain) - N, len(spectral))
        start = N + N // 2
        delayed = plain[start - N:length - N]
        error = spectral[start:length] - delayed
        signal = np.sqrt(np.mean(delayed ** 2))
        ratio_db = 20.0 * np.log10(np.sqrt(np.mean(error ** 2)) / signal + 1e-300)
        print(f"round-trip error {ratio_db:.1f} dB", file=sys.stderr)
        self.assertLess(ratio_db, -100.0, f"error {ratio_db:.1f} dB")


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
