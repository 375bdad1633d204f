"""Both scopes end to end: a project from the test-project writer (scripts/demo/test_project.py) feeds the demo
instrument's note (key 69) and a constant timebase of a quarter of its pitch into an oscilloscope (free run) and a
lightweight oscilloscope (two signals, 100 frames a point), while the engine process renders it offline and then
runs on the dummy device in real time. This script plays the front end: the front-end program places the two
records in the project's shared memory before the engine starts, and a reader here maps the segment (mmap) and
takes every frame the handshake byte offers (2 -> read -> 0).

- Every full oscilloscope frame spans eight periods of the note within the point spacing's rounding and one point.
- The points of every frame of both scopes are the minimum and maximum of consecutive stretches of the rendered
  WAVE (found by alignment); the lightweight scope's second signal is the timebase.
- The lightweight scope's frames never hold more than the request and the record's room, and their generation
  never changes: nothing restarts its capture.
- In real time on the dummy device (the transport stopped) both scopes go on publishing silent frames.

    test_scopes_render.py ENGINE FRONTEND
"""
import pathlib
import struct
import sys
import tempfile
import time
import unittest

import numpy as np

sys.dont_write_bytecode = True
HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[3] / "scripts" / "demo"))
import test_project  # noqa: E402

ENGINE, FRONTEND = None, None

KEY, PITCH = 69, 440.0
TIMEBASE = PITCH / 4
# The oscilloscope's record: state, display flag, trigger mode, a reserved byte, level, display values A and B, the
# point count, then 675 points of A and 675 of B.
SCOPE, SCOPE_POINTS, SCOPE_SIZE = 64 + 816 + 64, 675, 20 + 2 * 675 * 8
SCOPE_HEADER = struct.Struct("<BBBxfffi")
FREE_RUN = 2
# The lightweight scope's: state, running flag, two reserved bytes, requested points, points, generation, then per
# point a {min, max} pair of each signal. 816 bytes hold 50 points of two signals.
LIGHT, LIGHT_SIZE, LIGHT_SIGNALS, LIGHT_REQUEST = 64, 816, 2, 100
LIGHT_HEADER = struct.Struct("<BBxxIII")
FRAMES_PER_POINT = 100
CHUNK_HEADER = test_project.CHUNK_HEADER


def graph():
    return {
        "notes": [[KEY, 0.0, 8.0, 1.0]],
        "atoms": [
            {"name": "timebase", "class": "constant_value_atom", "out_ports": ["audio"],
             "members": {"constant_value": TIMEBASE}},
            {"name": "per_point", "class": "constant_integer_value_atom", "out_ports": ["integer"],
             "members": {"constant_value": FRAMES_PER_POINT}},
            # Signals A and B, timebase, display values A and B, trigger mode, level, hold-off, slope, display
            # flag, notes.
            {"name": "scope", "class": "oscilloscope_atom", "helper": SCOPE,
             "in_ports": ["audio", "audio", "audio", "audio", "audio", "integer", "audio", "audio", "integer",
                          "integer", "note"],
             "inputs": ["source", "timebase", "timebase", 1.0, 1.0, FREE_RUN, 0.0, 0.0, 0, 1, 0]},
            # Two signals, gate (open: rolling), trigger, frames per point.
            {"name": "light", "class": "lightweight_oscilloscope_atom", "helper": LIGHT,
             "members": {"signals_count": LIGHT_SIGNALS},
             "in_ports": ["audio", "audio", "boolean", "trigger", "integer"],
             "inputs": ["source", "timebase", 1, 0, "per_point"]}],
        "output": "source"}


class FrontEndReader(test_project.RenderingFrontEnd):
    """Takes the frames both records offer while the front end runs, each with the time it was taken at."""

    def run(self):
        self.scope, self.light = [], []
        memory = self.map()
        scope, light = CHUNK_HEADER + SCOPE, CHUNK_HEADER + LIGHT
        # The front end asks for more points than the record holds.
        struct.pack_into("<I", memory, light + 4, LIGHT_REQUEST)
        while self.running():
            for place, size, frames in ((scope, SCOPE_SIZE, self.scope), (light, LIGHT_SIZE, self.light)):
                if memory[place] == 2:
                    frames.append((time.monotonic(), bytes(memory[place:place + size])))
                    memory[place] = 0
            time.sleep(0.0002)
        self.words = [struct.unpack_from("<Q", memory, CHUNK_HEADER + offset - 8)[0] for offset in (SCOPE, LIGHT)]
        memory.close()
        self.join()


def _walk(points, wave, lengths, k, position, step):
    """From point k at frame position on, point by point in direction step (1 or -1), while the point is the
    minimum and maximum of a stretch of one of the lengths: the point and frame it stopped at."""
    while 0 <= k < len(points):
        for length in lengths:
            first = position if step > 0 else position - length
            stretch = wave[max(first, 0):first + length]
            if first >= 0 and len(stretch) == length and stretch.min() == points[k, 0] and \
                    stretch.max() == points[k, 1]:
                position = first + length if step > 0 else first
                break
        else:
            return k, position
        k += step
    return k, position


def stretches(points, wave, lengths):
    """Where the points are the minimum and maximum of consecutive stretches of wave, each as long as one of the
    lengths, for a run of them found from one point's samples: (first frame, frames spanned, whole) with whole false
    when the run reaches the start or the end of the wave before the points end (the engine processed audio there
    that the render does not hold); None when no run does either."""
    for anchor in range(0, len(points), 25):
        for candidate in np.nonzero((wave == points[anchor, 0]) | (wave == points[anchor, 1]))[0]:
            for start in range(max(candidate - max(lengths) + 1, 0), candidate + 1):
                after, end = _walk(points, wave, lengths, anchor, start, 1)
                if after < len(points) and end + min(lengths) <= len(wave):
                    continue
                before, first = _walk(points, wave, lengths, anchor - 1, start, -1)
                if before >= 0 and first >= min(lengths):
                    continue
                return first, end - first, after == len(points) and before < 0
    return None


def check_alignment(test, frames, lengths):
    """Every frame is a run of stretches of the wave, which may reach beyond the render's start or end; frames
    wholly outside it (what the engine played before and after the render, the note's release) come only before
    or after all the others. Answers the frames spanned of each whole frame."""
    found = [stretches(points, test.wave, lengths) for points in frames]
    inside = [index for index, run in enumerate(found) if run is not None]
    test.assertTrue(inside, "no frame is a stretch of the render")
    outside = [index for index in range(inside[0], inside[-1]) if found[index] is None]
    test.assertEqual(outside, [], f"frames among {len(frames)} that are no stretch of the render")
    return [run[1] for run in found if run is not None and run[2]]


class ScopesRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        directory = pathlib.Path(cls.folder.name)
        project = directory / "scopes.json"
        test_project.write(graph(), project)
        process = test_project.start_render(project, directory, "scopes.wav", seconds=3,
                                            records={SCOPE: SCOPE_SIZE, LIGHT: LIGHT_SIZE},
                                            engine=ENGINE, frontend=FRONTEND)
        cls.reader = FrontEndReader(process)
        cls.reader.run()
        rate, samples = test_project.read_wave(test_project.finish_render(process, directory, "scopes.wav"))
        assert rate == test_project.RATE, rate
        # A mono inport reads the first channel of a stereo outport; the master passes it at 0 dB.
        cls.wave = samples[:, 0]
        cls.scope_frames = [(at, cls.scope_frame(frame)) for at, frame in cls.reader.scope]
        cls.light_frames = [(at, cls.light_frame(frame)) for at, frame in cls.reader.light]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @staticmethod
    def scope_frame(frame):
        header = SCOPE_HEADER.unpack_from(frame)
        points = np.frombuffer(frame, dtype=np.float32, offset=20, count=2 * SCOPE_POINTS * 2).reshape(2, -1, 2)
        return header, points

    @staticmethod
    def light_frame(frame):
        header = LIGHT_HEADER.unpack_from(frame)
        count = min(header[3], (LIGHT_SIZE - 16) // (8 * LIGHT_SIGNALS))
        points = np.frombuffer(frame, dtype=np.float32, offset=16, count=count * LIGHT_SIGNALS * 2)
        return header, points.reshape(count, LIGHT_SIGNALS, 2)

    def sounding(self, frames, points_of):
        return [(at, frame) for at, frame in frames if np.abs(points_of(frame)).max() > 0]

    def test_the_front_end_takes_frames_of_both_scopes_during_the_render(self):
        self.assertIsNotNone(self.reader.rendered_at, "".join(self.reader.lines[-20:]))
        self.assertGreater(len(self.sounding(self.scope_frames, lambda f: f[1][0])), 3)
        self.assertGreater(len(self.sounding(self.light_frames, lambda f: f[1][:, 0])), 3)

    def test_every_full_oscilloscope_frame_spans_eight_periods_of_the_note(self):
        period = test_project.RATE / PITCH
        spacing = int(test_project.RATE * 512 / (TIMEBASE * SCOPE_POINTS)) / 256
        # The spacing is whole 1/256 frames: 675 points fall short of two timebase periods by up to 675/256.
        bound = SCOPE_POINTS / 256 + spacing
        sounding = self.sounding(self.scope_frames, lambda f: f[1][0])
        for _, ((state, flag, mode, level, a, b, count), points) in sounding:
            self.assertEqual((state, flag, mode, count), (2, 1, FREE_RUN, SCOPE_POINTS))
            self.assertEqual((level, a, b), (0.0, 1.0, 1.0))
            # Signal B is the timebase: every point holds it.
            self.assertTrue(np.all(points[1] == np.float32(TIMEBASE)))
        spans = check_alignment(self, [points[0] for _, (_, points) in sounding], (1, 2))
        self.assertGreater(len(spans), 3)
        for span in spans:
            self.assertLessEqual(abs(span - 8 * period), bound, spans)

    def test_the_lightweight_points_are_stretches_of_the_render_oldest_first(self):
        room = (LIGHT_SIZE - 16) // (8 * LIGHT_SIGNALS)
        runs = []
        for _, ((state, running, requested, count, generation), points) in self.light_frames:
            self.assertEqual((state, running, requested), (2, 1, LIGHT_REQUEST))
            self.assertLessEqual(count, room)
            self.assertTrue(np.all(points[:, 1] == np.float32(TIMEBASE)), "the second signal is the timebase")
            # A generation's capture fills up to the room and stays full.
            if runs and runs[-1][0] == generation:
                self.assertGreaterEqual(count, runs[-1][1])
                runs[-1] = (generation, count)
            else:
                runs.append((generation, count))
        # Captures restart only when the engine starts the graph again (the render's start and end).
        self.assertLessEqual(len(runs), 4, runs)
        self.assertEqual(len({generation for generation, _ in runs}), len(runs), runs)
        # The first point after a restart covers one frame; the rest 100 frames each.
        sounding = [points[1:, 0] for _, (_, points) in self.sounding(self.light_frames, lambda f: f[1][:, 0])]
        spans = check_alignment(self, sounding, (FRAMES_PER_POINT,))
        self.assertGreater(len(spans), 3)

    def test_both_scopes_go_on_publishing_in_real_time_once_the_render_is_over(self):
        after = self.reader.rendered_at
        self.assertIsNotNone(after)
        # The render's frames arrive before its line; give the line's reader a block's time.
        later = [frame for at, frame in self.scope_frames if at > after + 0.5]
        self.assertGreater(len(later), 0)
        for (state, _, _, _, _, _, count), points in later:
            self.assertEqual((state, count), (2, SCOPE_POINTS))
            self.assertTrue(np.all(points[0] == 0.0), "the transport is stopped: silence")
        self.assertGreater(len([frame for at, frame in self.light_frames if at > after + 0.5]), 0)
        # The engine still held both records when it ended: the front end's words keep their marks.
        self.assertEqual(self.reader.words, [(1 << 24) | SCOPE_SIZE, (1 << 24) | LIGHT_SIZE])


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
