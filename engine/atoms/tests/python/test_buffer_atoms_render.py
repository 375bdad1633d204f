"""The buffer writer and reader end to end: in a device of the test-project writer (scripts/demo/test_project.py)
the demo instrument's output goes into a buffer writer, and a buffer reader naming it through "buffer", its time
0.1 s from a constant atom, feeds the device's output; the engine renders through the scripted front end over TCP
to float32 WAVE files, compared with numpy against the render without the pair.

- The device runs the writer before the reader, so the reader finds the block already written: the render is the
  plain one delayed by 0.1 s x 48 kHz less one 256-frame block, 4,544 frames, silent before. "nearest" and
  "linear" move whole frames, bit for bit; "fir" (the 16-tap kernel) leaves a residual below -60 dB under its band
  limit (12 kHz here).
- Two notes sounding in different voices, a writer and a reader in each voice: each voice reads only its own ring,
  so the render is the plain two-voice one delayed the same way, bit for bit.
- Renders repeat byte for byte.
- "buffer_length" outside 0..600 from the front end is refused with the engine's line naming the range, a value
  inside is taken, and the render plays on unchanged.

    test_buffer_atoms_render.py ENGINE FRONTEND
"""
import pathlib
import sys
import tempfile
import unittest

import numpy as np
from scipy.signal import butter, sosfiltfilt

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[3] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None

TIME = 0.1
BLOCK = 256
DELAY = round(TIME * test_project.RATE) - BLOCK
NEAREST, LINEAR, FIR = 0, 1, 2
# "buffer_length" of the writer.
BUFFER_LENGTH = 753
BAND_LIMIT = 12000.0
# The device contents' "child_components".
CHILD_COMPONENTS = 173
COMPONENTS_TO_EXECUTE = 6199


def pair(mode):
    return {"atoms": [
        {"name": "time", "class": "constant_value_atom", "out_ports": ["audio"], "members": {"constant_value": TIME}},
        {"name": "writer", "class": "buffer_writer_atom", "in_ports": ["stereo"], "inputs": ["source"]},
        {"name": "reader", "class": "buffer_reader_atom", "in_ports": ["audio"], "out_ports": ["stereo"],
         "members": {"buffer": {"atom": "writer"}, "interpolation_mode": mode}, "inputs": ["time"]}],
        "output": "reader"}


# Two notes a fifth apart, the second entering while the first sounds, each in a voice of its own.
TWO_NOTES = [[45, 0.0, 16.0, 1.0], [52, 0.5, 16.0, 1.0]]


def voices(delayed, mode=NEAREST):
    """Each voice's sawtooth at its pitch, summed over the voices; delayed, through a writer and a reader per voice."""
    atoms = [{"name": "saw", "class": "surge_classic_oscillator_atom", "in_ports": ["audio"] * 7 + ["integer", "trigger"],
              "out_ports": ["stereo"], "inputs": ["pitch", 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1, 0.0], "polyphonic": True}]
    if delayed:
        atoms += [{"name": "writer", "class": "buffer_writer_atom", "in_ports": ["stereo"], "inputs": ["saw"],
                   "polyphonic": True},
                  {"name": "reader", "class": "buffer_reader_atom", "in_ports": ["audio"], "out_ports": ["stereo"],
                   "members": {"buffer": {"atom": "writer"}, "interpolation_mode": mode}, "inputs": [TIME],
                   "polyphonic": True}]
    atoms.append({"name": "sum", "class": "audio_voice_sum_atom", "in_ports": ["stereo"], "out_ports": ["stereo"],
                  "inputs": ["reader" if delayed else "saw"], "polyphonic": True})
    return {"notes": TWO_NOTES, "atoms": atoms, "output": "sum"}


def decibels(residual, reference):
    return 20 * np.log10(np.sqrt(np.mean(residual ** 2)) / np.sqrt(np.mean(reference ** 2)))


class BufferAtomsRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.directory = pathlib.Path(cls.folder.name)
        cls.plain = cls.render("plain", {"output": "source"})

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def render(cls, name, graph, script=None):
        project = cls.directory / f"{name}.json"
        ids = test_project.write(graph, project)
        if script is not None:
            script = script(ids)
        process = test_project.start_render(project, cls.directory, f"{name}.wav", script=script,
                                            engine=ENGINE, frontend=FRONTEND)
        reader = test_project.RenderingFrontEnd(process)
        process.wait()
        reader.join()
        cls.lines = reader.lines
        if process.returncode != 0:
            raise AssertionError(f"the render of {name} failed:\n" + "".join(reader.lines[-30:]))
        path = test_project.finish_render(process, cls.directory, f"{name}.wav")
        rate, samples = test_project.read_wave(path)
        assert rate == test_project.RATE, rate
        return samples.astype(np.float64)

    def test_whole_frame_modes_delay_the_render_bit_for_bit(self):
        for mode in (NEAREST, LINEAR):
            with self.subTest(mode=mode):
                delayed = self.render(f"whole-{mode}", pair(mode))
                self.assertEqual(delayed.shape, self.plain.shape)
                self.assertTrue(np.all(delayed[:DELAY] == 0.0), "silent until the ring holds the delay")
                self.assertTrue(np.array_equal(delayed[DELAY:], self.plain[:-DELAY]))

    def test_fir_delays_the_render_within_its_band_limit(self):
        delayed = self.render("fir", pair(FIR))
        # The taps centre 8 frames before the delay's frame.
        self.assertTrue(np.all(delayed[:DELAY - 16] == 0.0))
        band = butter(8, BAND_LIMIT / (test_project.RATE / 2), output="sos")
        for channel in (0, 1):
            residual = sosfiltfilt(band, delayed[DELAY:, channel] - self.plain[:-DELAY, channel])
            reference = sosfiltfilt(band, self.plain[:-DELAY, channel])
            self.assertLess(decibels(residual, reference), -60.0)
        # A frame off is far worse: the delay is exact.
        off = delayed[DELAY + 1:, 0] - self.plain[:-DELAY - 1, 0]
        self.assertGreater(decibels(off, self.plain[:-DELAY - 1, 0]), -20.0)

    def test_each_voice_reads_only_its_own_ring(self):
        plain = self.render("voices-plain", voices(False))
        delayed = self.render("voices-delayed", voices(True))
        self.assertGreater(np.abs(plain).max(), 0.1)
        self.assertTrue(np.all(delayed[:DELAY] == 0.0))
        self.assertTrue(np.array_equal(delayed[DELAY:], plain[:-DELAY]))

    def test_a_reader_whose_writer_was_deleted_plays_on_silent(self):
        def script(ids):
            contents, children, run = test_project.device_contents_of(self.directory / "deleted.json")
            path = self.directory / "deleted-script.json"
            test_project.write_script(path, [], [(contents, COMPONENTS_TO_EXECUTE, run.index(ids["writer"])),
                                                 (contents, CHILD_COMPONENTS, children.index(ids["writer"]))])
            return path
        delayed = self.render("deleted", pair(NEAREST), script)
        self.assertEqual(delayed.shape, self.plain.shape)
        self.assertTrue(np.all(delayed == 0.0), "".join(self.lines[-40:]))

    def test_renders_repeat_byte_for_byte(self):
        self.render("again-0", pair(NEAREST))
        self.render("again-1", pair(NEAREST))
        self.assertEqual((self.directory / "again-0.wav").read_bytes(), (self.directory / "again-1.wav").read_bytes())

    def test_a_buffer_length_outside_its_range_is_refused_and_the_render_plays_on(self):
        def script(ids):
            path = self.directory / "lengths-script.json"
            test_project.write_script(path, [(ids["writer"], BUFFER_LENGTH, value) for value in (1000.0, -1.0, 0.5)])
            return path
        delayed = self.render("lengths", pair(NEAREST), script)
        refusals = [line for line in self.lines
                    if "Invalid value" in line and "buffer_length" in line]
        self.assertEqual(len(refusals), 2, "".join(self.lines[-40:]))
        self.assertIn("1000.0", refusals[0])
        self.assertIn("-1.0", refusals[1])
        self.assertTrue(all("Expected a value in the range 0.0...600.0" in "".join(self.lines) for _ in refusals))
        self.assertTrue(np.array_equal(delayed[DELAY:], self.plain[:-DELAY]))


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
