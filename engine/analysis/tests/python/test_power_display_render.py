"""The spectrum analyser end to end: a project from the test-project writer (scripts/demo/test_project.py) feeds the
demo instrument's sawtooth (key 45, 110 Hz) into a spectrum analyser ("Hanning", overlap 0.5); the front-end program
places its record in the project's shared memory and sends the order (12), which no document stores, once the
engine has connected; while the engine renders offline and then runs on the dummy device, a reader here plays the
front end (mmap and struct), taking every spectrum it sees twice with the same counter and values.

The record has no handshake: the engine stores the counter and then the values while the front end may read them,
so a spectrum read while it is written is torn by design; only one read twice alike counts as steady.

- A steady spectrum matches the power of the WAVE's samples over its aligned frame (silence before the render's
  first sample), rfft(frame x window) / N squared, bins 0 .. N/2 - 1, within 1e-3 of its largest bin, from the
  frame holding the note's onset to the last one wholly in the WAVE; spectra follow each other 2,048 samples apart.
  The onset places the frames (align()): the steady note's power is nearly the same from any start. Past the
  WAVE's end the analyser goes on hearing the note, which the WAVE cannot check.
- Its peaks lie at the note's harmonics within one bin, and the power summed over each main lobe falls as 1/n^2
  within 1 dB over the first eight.
- The counter goes on advancing in real time once the render is over.

    test_power_display_render.py ENGINE FRONTEND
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

KEY, PITCH = 45, 110.0
ORDER = 12
N = 1 << ORDER
HOP = N // 2
# The record: the int32 frame counter, then the power of bins 0 .. N/2 - 1.
RECORD, RECORD_SIZE = 64, 4 + 2 * N
# "effective_fft_order", a message the front end sends; "window_function" "Hanning" is ordinal 4.
ORDER_MEMBER, HANNING = 11044, 4
CHUNK_HEADER = test_project.CHUNK_HEADER
HARMONICS = 8


def graph():
    return {"notes": [[KEY, 0.0, 8.0, 1.0]],
            "atoms": [{"name": "spectrum", "class": "spectrum_analyser_component", "helper": RECORD,
                       "members": {"window_function": HANNING, "overlap": 0.5},
                       "in_ports": ["audio"], "inputs": ["source"]}],
            "output": "source"}


def model(frame):
    """The analyser's power of one frame (or of a stack of them along the last axis): the periodic Hann window of
    the start-up table, the forward FFT divided by N, squared, bins 0 .. N/2 - 1."""
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)
    return (np.abs(np.fft.rfft(frame * window) / N) ** 2)[..., :N // 2]


def align(spectra, wave):
    """{counter: the first sample of its frame in the WAVE} for the spectra whose frames hold the WAVE's samples up
    to its end, the analyser having heard silence before the render's first sample.

    A steady note cannot place a spectrum: its power is almost the same from any start (the demo's sawtooth at 110 Hz
    repeats exactly every 4,800 samples), so a loud spectrum matches frames many hops away. The note's onset can:
    the first spectrum that sounds is the power of the one frame that holds the onset where it does, found over
    every start that puts the onset inside it; the others follow it a hop apart."""
    loud = max(spectrum.max() for spectrum in spectra.values())
    # The first loud enough to place: one holding a few samples of the note near its end may not be.
    onset = min(c for c in spectra if spectra[c].max() > 1e-3 * loud)
    target = spectra[onset]
    # Frame j of these starts at sample j - N + 1, silence before the WAVE.
    frames = np.lib.stride_tricks.sliding_window_view(np.concatenate([np.zeros(N - 1), wave[:N]]), N)
    errors = np.concatenate([np.max(np.abs(model(frames[j:j + 256]) - target), axis=-1)
                             for j in range(0, len(frames), 256)])
    best = int(np.argmin(errors))
    if errors[best] > 1e-3 * target.max():
        raise AssertionError(f"spectrum {onset}, the first that sounds, is the power of no frame holding the onset")
    first = best - (N - 1) - onset * HOP
    return {c: first + c * HOP for c in spectra if -N < first + c * HOP <= len(wave) - N}


def frame_of(wave, start):
    """The N samples from start, silence outside the WAVE."""
    held = wave[max(0, start):max(0, start + N)]
    before = min(N, max(0, -start))
    return np.concatenate([np.zeros(before), held, np.zeros(N - before - len(held))])


def sawtooth(seconds):
    """The demo instrument's note in outline: a naive sawtooth at the note's pitch, which repeats every 4,800
    samples (eleven periods)."""
    phase = (PITCH * np.arange(int(seconds * test_project.RATE)) / test_project.RATE) % 1.0
    return 0.5 * (2.0 * phase - 1.0)


class AlignmentTest(unittest.TestCase):
    def test_a_steady_note_is_aligned_by_its_onset(self):
        # The analyser's spectra of a 4 s note as a render gives them: silent ones before, the first that sounds
        # holding the onset one sample from its end, at a sample between, or in its middle, and a few after the
        # WAVE's end that it cannot check.
        wave = sawtooth(4.0)
        onset = 31
        for first in (-N + 1, -3001, -HOP):
            with self.subTest(first=first):
                starts = {c: first + (c - onset) * HOP for c in range(onset + len(wave) // HOP + 2)}
                spectra = {c: model(frame_of(wave, start)) if start > -N else np.zeros(N // 2)
                           for c, start in starts.items()}
                self.assertEqual(align(spectra, wave),
                                 {c: start for c, start in starts.items() if -N < start <= len(wave) - N})


class SpectrumReader(test_project.RenderingFrontEnd):
    """Takes every spectrum read twice alike, and each new counter with the time it was seen at."""

    def run(self):
        self.spectra = {}
        self.counters = []
        memory = self.map()
        place = CHUNK_HEADER + RECORD

        def read():
            counter = struct.unpack_from("<i", memory, place)[0]
            return counter, bytes(memory[place + 4:place + RECORD_SIZE])

        last = read()
        while self.running():
            now = read()
            if now == last and now[0] not in self.spectra:
                self.spectra[now[0]] = np.frombuffer(now[1], dtype=np.float32).astype(np.float64)
            if not self.counters or now[0] != self.counters[-1][1]:
                self.counters.append((time.monotonic(), now[0]))
            last = now
        memory.close()
        self.join()


class SpectrumRenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        directory = pathlib.Path(cls.folder.name)
        project = directory / "spectrum.json"
        ids = test_project.write(graph(), project)
        script = directory / "order.json"
        test_project.write_script(script, [(ids["spectrum"], ORDER_MEMBER, ORDER)])
        process = test_project.start_render(project, directory, "spectrum.wav", records={RECORD: RECORD_SIZE},
                                            seconds=3, script=script, engine=ENGINE, frontend=FRONTEND)
        cls.reader = SpectrumReader(process)
        cls.reader.run()
        rate, samples = test_project.read_wave(test_project.finish_render(process, directory, "spectrum.wav"))
        assert rate == test_project.RATE, rate
        cls.wave = samples[:, 0].astype(np.float64)
        cls.loud = max(spectrum.max() for spectrum in cls.reader.spectra.values())
        cls.aligned = align(cls.reader.spectra, cls.wave)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def departures(self):
        """The counters of the aligned spectra that are not the power of their frames, in order."""
        departing = []
        for counter, start in sorted(self.aligned.items()):
            expected = model(frame_of(self.wave, start))
            if np.max(np.abs(self.reader.spectra[counter] - expected)) > 1e-3 * max(expected.max(), 1e-12):
                departing.append(counter)
        return departing

    def test_steady_spectra_are_the_power_of_their_frames_from_the_renders_start(self):
        self.assertGreater(len(self.aligned), 20, "too few spectra read during the render")
        departing = self.departures()
        first = departing[0] if departing else max(self.aligned) + 1
        # Two thirds of the render's 93 spectra at least, a hop apart from the first.
        self.assertGreaterEqual(len([c for c in self.aligned if c < first]), 60, departing)

    def test_steady_spectra_are_the_power_of_their_frames_to_the_renders_end(self):
        self.assertEqual(self.departures(), [])
        # Every frame that holds the WAVE's samples up to its end, the first holding the onset; a few reads may miss.
        starts = sorted(self.aligned.values())
        possible = (len(self.wave) - N) // HOP + N // HOP
        self.assertLess(starts[0], 0)
        self.assertGreater(starts[-1] + N, len(self.wave) - 3 * HOP, starts[-5:])
        self.assertGreaterEqual(len(starts), possible - 3, (len(starts), possible))

    def test_peaks_lie_at_the_harmonics_and_fall_as_one_over_n_squared(self):
        width = test_project.RATE / N
        loud = [self.reader.spectra[c] for c in self.aligned if self.reader.spectra[c].max() > 0.5 * self.loud]
        self.assertGreater(len(loud), 10)
        for spectrum in loud:
            lobes = []
            for n in range(1, HARMONICS + 1):
                centre = n * PITCH / width
                low, high = int(np.floor(centre)) - 3, int(np.ceil(centre)) + 3
                peak = low + int(np.argmax(spectrum[low:high + 1]))
                self.assertLessEqual(abs(peak - centre), 1.0, f"harmonic {n} peaks at bin {peak}")
                lobes.append(spectrum[low:high + 1].sum())
            decibels = 10 * np.log10(np.array(lobes) / lobes[0] * np.arange(1, HARMONICS + 1) ** 2)
            self.assertLessEqual(np.max(np.abs(decibels)), 1.0, decibels)

    def test_the_counter_goes_on_in_real_time_after_the_render(self):
        self.assertIsNotNone(self.reader.rendered_at, "".join(self.reader.lines[-20:]))
        later = [counter for at, counter in self.reader.counters if at > self.reader.rendered_at + 0.5]
        self.assertGreater(len(later), 2)
        self.assertEqual(later, sorted(later), "the counter only grows")


if __name__ == "__main__":
    ENGINE, FRONTEND = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1])
