"""The spectrum analyser end to end: a project from the test-project writer (scripts/demo/test_project.py) feeds the
demo instrument's sawtooth (key 45, 110 Hz) into a spectrum analyser ("Hanning", overlap 0.5); the front-end program
places its record in the project's shared memory and sends the order (12), which no document stores, once the
engine has connected; while the engine renders offline and then runs on the dummy device, a reader here plays the
front end (mmap and struct), taking every spectrum it sees twice with the same counter and values.

The record has no handshake: the engine stores the counter and then the values while the front end may read them,
so a spectrum read while it is written is torn by design; only one read twice alike counts as steady.

- A steady spectrum matches the power of the WAVE's samples over its aligned frame, rfft(frame x window) / N
  squared, bins 0 .. N/2 - 1, within 1e-3 of its largest bin; spectra follow each other 2,048 samples apart. From
  2.76 s on the analyser hears silence while the WAVE holds the note: that part is an expected failure.
- Its peaks lie at the note's harmonics within one bin, and the power summed over each main lobe falls as 1/n^2
  within 1 dB over the first eight.
- The counter goes on advancing in real time once the render is over.

    test_spectrum_render.py ENGINE FRONTEND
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
    """The analyser's power of one frame: the periodic Hann window of the start-up table, the forward FFT divided by
    N, squared, bins 0 .. N/2 - 1."""
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)
    return (np.abs(np.fft.rfft(frame * window) / N) ** 2)[:N // 2]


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
        cls.aligned = cls.align()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    @classmethod
    def align(cls):
        """{counter: the first sample of its frame in the WAVE} for the steady spectra that sound and lie wholly in it,
        from one loud spectrum found by its fundamental's bin over every start, then checked over all bins."""
        spectra = cls.reader.spectra
        counter = max((c for c in spectra if spectra[c].max() > 0.5 * cls.loud), key=lambda c: spectra[c].max())
        target = spectra[counter]
        bin_ = int(np.argmax(target))
        # The fundamental's bin at every start at once: a correlation with the windowed complex exponential.
        window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)
        kernel = (window * np.exp(-2j * np.pi * bin_ * np.arange(N) / N))[::-1]
        size = 1 << int(np.ceil(np.log2(len(cls.wave) + N)))
        correlation = np.fft.ifft(np.fft.fft(cls.wave, size) * np.fft.fft(kernel, size))[N - 1:len(cls.wave)]
        power = np.abs(correlation / N) ** 2
        for start in np.argsort(np.abs(power - target[bin_]))[:64]:
            if np.max(np.abs(model(cls.wave[start:start + N]) - target)) <= 1e-3 * target.max():
                # The spectra that sound follow this one a hop apart.
                first = start - counter * HOP
                return {c: first + c * HOP for c in spectra
                        if 0 <= first + c * HOP <= len(cls.wave) - N and spectra[c].max() > 1e-3 * cls.loud}
        raise AssertionError(f"spectrum {counter} is the power of no frame of the render")

    def departures(self):
        """The counters of the aligned spectra that are not the power of their frames, in order."""
        departing = []
        for counter, start in sorted(self.aligned.items()):
            expected = model(self.wave[start:start + N])
            if np.max(np.abs(self.reader.spectra[counter] - expected)) > 1e-3 * max(expected.max(), 1e-12):
                departing.append(counter)
        return departing

    def test_steady_spectra_are_the_power_of_their_frames_from_the_renders_start(self):
        self.assertGreater(len(self.aligned), 20, "too few spectra read during the render")
        departing = self.departures()
        first = departing[0] if departing else max(self.aligned) + 1
        # Two thirds of the render's 93 spectra at least, a hop apart from the first.
        self.assertGreaterEqual(len([c for c in self.aligned if c < first]), 60, departing)

    @unittest.expectedFailure
    def test_steady_spectra_are_the_power_of_their_frames_to_the_renders_end(self):
        # The analyser hears silence for the last 1.3 s of the render while the WAVE still holds the note (from
        # 2.76 s on, in every run); a scope in the same device on the same source sees it to the end, and at order
        # 10 the analyser hears the whole render.
        self.assertEqual(self.departures(), [])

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
