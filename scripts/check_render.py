#!/usr/bin/env python3
"""Checks a render of the demo project against its notes table: prints one line per note (pitch, start, end and
the largest sample step at its edges, each expected and measured) and exits with status 1 and one line per broken
rule when the file is not what the notes make; status 2 when the file cannot be read.

The rules, with s and e a note's start and end, B the engine's block, R the instrument's release and F its fade:
  level    the file's peak lies between -20 and -1 dBFS; each note's window s..e has an RMS above -30 dBFS
  pitch    from s + B + 10 ms to e the fundamental (the FFT's peak, refined on a parabola, and the autocorrelation's)
           lies within 0.3 % of the key's frequency; left and right are the same
  start    the note sounds from s (its first sample above -90 dBFS, 0.25 ms later at most; nothing earlier, also
           in the block in which it starts), from silence: its first sample within a tenth of its steady peak of 0
  end      it sounds at full level (every wave period's peak at 0.9 of the steady part's lowest at least) until
           e + R (less one block, and one wave period for the measurement), then
           falls below -90 dBFS by e + R + F + B; between notes the file stays below -90 dBFS
  fade     it ends in its fade: the peak of its last wave period at most a third of the steady peak, and no
           period's peak above the one before over the fade
  clicks   within 5 ms of its start and of its fade no sample step exceeds the largest step of its steady part

With --song, the render is the demo song's (scripts/demo/song.py) and SOLO its Quench track's solo render of the
last two bars; one line per rule, PASS or FAIL with the expected and the measured value, and status 1 with the
broken rules repeated on standard error when any breaks:
  render       both files: two channels, their span's frames, no NaN or infinity, the peak between -20 and -1 dBFS
  synthesizer  the table's notes in their own section (bars 1 and 2) by the rules above, a step at the edges up to
               1.1 times the steady part's allowed (the filter's sweep moves the wave's steps)
  sampler      each phrase note (bars 3 and 4): the fundamental within 0.5 % of its key's, sounding from s - B to
               s + 0.25 ms, silent within a block after its sample played (shortened by the key over the zone's
               root), no step over its rise and fade above 1.1 times its steady part's largest
  audio clip   each song beat of the clip's own section (bars 5 and 6): the burst's onset (its first sample at a
               tenth of the section's peak) within 5 ms of the beat
  together     the last two bars: an RMS above -30 dBFS
  Quench solo  the held note's 5 ms RMS envelope: the loudest over the quietest at least 3 (the tremolo's floor is
               0.2), and its strongest rate between 1 and 20 Hz within 0.25 Hz of the tremolo's 4 Hz
  plug-in solo (PLUGIN_SOLO, the plug-in's track alone over the last two bars) the held sawtooth sounds (an RMS
               above -30 dBFS), and its harmonics from the equalizer's mid-high crossover up to 16 kHz lie on average
               at least 12 dB below a sawtooth's (each harmonic's level times its number, against the fundamental's;
               the instrument alone keeps them within about a decibel, the equalizer's cut bands take about 20)

    scripts/check_render.py RENDER.wav [--notes scripts/demo/notes.txt] [--block 256]
                            [--song SOLO.wav --plugin-solo PLUGIN_SOLO.wav]
"""
import argparse
import pathlib
import struct
import sys

import numpy as np

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "demo"))
import music  # noqa: E402

PEAK_RANGE_DB = (-20.0, -1.0)
NOTE_RMS_FLOOR_DB = -30.0
PITCH_TOLERANCE = 0.003
SILENCE_DB = -90.0
SILENCE = 10.0 ** (SILENCE_DB / 20.0)
PITCH_SETTLE_SECONDS = 0.010
EDGE_SECONDS = 0.005
# A period whose peak reaches this share of the lowest period peak of the steady part still sounds at full level:
# a sampled band-limited wave's period peaks vary by a few per cent.
FULL_LEVEL = 0.9
# A sound from silence takes a few samples to pass the silence level: its start may lie this much later.
START_SLACK_SECONDS = 0.00025
# Left and right may differ by rounding only: one step of 24-bit samples.
CHANNEL_TOLERANCE = 2.0 ** -22


class Unreadable(Exception):
    pass


def read_wave(path):
    """(samples as float frames x channels, sample rate) of a PCM (16, 24 or 32-bit) or 32-bit float WAVE file."""
    data = pathlib.Path(path).read_bytes()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Unreadable(f"{path} is not a WAVE file")
    at = 12
    fmt = None
    samples = None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            if len(body) < 16:
                raise Unreadable(f"{path}: a format chunk of {len(body)} bytes")
            tag, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, align, bits)
        elif chunk == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise Unreadable(f"{path} has no {'format' if fmt is None else 'data'} chunk")
    tag, channels, rate, align, bits = fmt
    if channels < 1 or align != channels * bits // 8:
        raise Unreadable(f"{path}: {channels} channels of {bits} bits in frames of {align} bytes")
    frames = len(samples) // align
    raw = np.frombuffer(samples[:frames * align], dtype=np.uint8)
    if tag == 3 and bits == 32:
        values = raw.view("<f4").astype(np.float64)
    elif tag == 1 and bits in (16, 24, 32):
        width = bits // 8
        bytes_ = raw.reshape(-1, width)
        # Sign-extend into 32 bits, the sample's bytes on top.
        wide = np.zeros((bytes_.shape[0], 4), dtype=np.uint8)
        wide[:, 4 - width:] = bytes_
        values = wide.view("<i4").reshape(-1).astype(np.float64) / 2.0 ** 31
    else:
        raise Unreadable(f"{path}: format {tag} with {bits} bits is neither PCM nor 32-bit float")
    return values.reshape(frames, channels), rate


def db(level):
    return 20.0 * np.log10(level) if level > 0 else float("-inf")


def parabolic(values, index):
    """The refined position of the peak at index of values, from the parabola through it and its neighbours."""
    if index <= 0 or index >= len(values) - 1:
        return float(index)
    left, middle, right = values[index - 1], values[index], values[index + 1]
    denominator = left - 2.0 * middle + right
    return index + (0.5 * (left - right) / denominator if denominator != 0 else 0.0)


def fft_pitch(signal, rate):
    """The frequency of the spectrum's highest peak above 20 Hz (Hann window, zero-padded eightfold, refined on the
    log magnitude)."""
    size = 1 << int(np.ceil(np.log2(len(signal) * 8)))
    spectrum = np.abs(np.fft.rfft(signal * np.hanning(len(signal)), size))
    low = int(np.ceil(20.0 * size / rate))
    index = low + int(np.argmax(spectrum[low:]))
    return parabolic(np.log(spectrum + 1e-30), index) * rate / size


def autocorrelation_pitch(signal, rate, expected):
    """The frequency whose period is the autocorrelation's highest peak between half and twice the expected one."""
    size = 1 << int(np.ceil(np.log2(len(signal) * 2)))
    spectrum = np.fft.rfft(signal - np.mean(signal), size)
    correlation = np.fft.irfft(spectrum * np.conj(spectrum), size)[:len(signal)]
    low = max(2, int(rate / (2.0 * expected)))
    high = min(len(correlation) - 2, int(np.ceil(2.0 * rate / expected)))
    if high <= low:
        return float("nan")
    lag = low + int(np.argmax(correlation[low:high]))
    return rate / parabolic(correlation, lag)


def period_peaks(signal, start, stop, period):
    """The peaks of |signal| over consecutive windows of one period from start, while a whole window fits below
    stop: (window start, peak) pairs."""
    peaks = []
    position = float(start)
    while position + period <= stop:
        begin, end = int(round(position)), int(round(position + period))
        peaks.append((begin, float(np.max(np.abs(signal[begin:end])))))
        position += period
    return peaks


class Checker:
    def __init__(self, samples, rate, notes, block, step_slack=1.0):
        # A note's edges may step this much beyond its steady part's largest step without a click.
        self.step_slack = step_slack
        self.samples = samples
        self.mono = samples[:, 0]
        self.rate = rate
        self.notes = notes
        self.block = block
        self.failures = []
        self.lines = []

    def frame(self, seconds):
        return int(round(seconds * self.rate))

    def ms(self, frame):
        return f"{1000.0 * frame / self.rate:.1f} ms"

    def fail(self, note, rule, expected, measured):
        where = note.name if note is not None else "render"
        self.failures.append(f"FAIL {where}: {rule}: expected {expected}, measured {measured}")

    def check(self):
        if self.samples.shape[1] != 2:
            self.fail(None, "channels", "2 channels", f"{self.samples.shape[1]}")
            return
        length = music.seconds_of(music.RENDER_END_BEAT - music.RENDER_START_BEAT)
        if len(self.mono) != self.frame(length):
            self.fail(None, "length", f"{self.frame(length)} frames ({length:.3f} s)", f"{len(self.mono)} frames")
        peak = float(np.max(np.abs(self.samples))) if self.samples.size else 0.0
        low, high = PEAK_RANGE_DB
        if peak == 0.0:
            self.fail(None, "level", f"a peak between {low:g} and {high:g} dBFS", "silence")
            return
        if not low <= db(peak) <= high:
            what = "clipped or too loud" if db(peak) > high else "too quiet"
            self.fail(None, f"level ({what})", f"a peak between {low:g} and {high:g} dBFS", f"{db(peak):.2f} dBFS")
        difference = float(np.max(np.abs(self.samples[:, 0] - self.samples[:, 1])))
        if difference > CHANNEL_TOLERANCE:
            at = int(np.argmax(np.abs(self.samples[:, 0] - self.samples[:, 1])))
            self.fail(None, "pitch (left and right the same)", "equal channels",
                      f"a difference of {difference:.3g} at {self.ms(at)}")
        self.lines.append(f"Render: {len(self.mono)} frames at {self.rate} Hz, peak {db(peak):.2f} dBFS")
        # Where the search for each note's sound begins: after the last note's deadline for silence.
        search = 0
        for index, note in enumerate(self.notes):
            following = self.notes[index + 1] if index + 1 < len(self.notes) else None
            limit = len(self.mono) if following is None else max(
                0, self.frame(music.seconds_of(following.start - music.RENDER_START_BEAT)) - self.block)
            search = self.check_note(note, search, limit)
            if search < limit:
                quiet = np.abs(self.mono[search:limit])
                loudest = float(np.max(quiet)) if quiet.size else 0.0
                if loudest >= SILENCE:
                    at = search + int(np.argmax(quiet))
                    self.fail(note, "end (silence until the next note)", f"below {SILENCE_DB:g} dBFS",
                              f"{db(loudest):.1f} dBFS at {self.ms(at)}")

    def check_note(self, note, search, limit):
        """Checks one note; answers the frame from which the file must be silent until the next note."""
        rate, block = self.rate, self.block
        start = self.frame(music.seconds_of(note.start - music.RENDER_START_BEAT))
        end = self.frame(music.seconds_of(note.start + note.length - music.RENDER_START_BEAT))
        release_end = end + self.frame(music.RELEASE_SECONDS)
        fade = self.frame(music.FADE_OUT_MS / 1000.0)
        deadline = min(release_end + fade + block, len(self.mono))
        period = rate / note.frequency
        steady_from = min(start + block + self.frame(PITCH_SETTLE_SECONDS), end)
        steady = self.mono[steady_from:end]
        if end > len(self.mono) or len(steady) < 4 * period:
            self.fail(note, "length", f"the note inside the render, with a steady part of 4 periods",
                      f"{len(self.mono)} frames")
            return deadline

        # Level.
        rms = float(np.sqrt(np.mean(self.mono[start:end] ** 2)))
        if db(rms) <= NOTE_RMS_FLOOR_DB:
            self.fail(note, "level (RMS of the note)", f"above {NOTE_RMS_FLOOR_DB:g} dBFS", f"{db(rms):.1f} dBFS")
        steady_peak = float(np.max(np.abs(steady)))
        if steady_peak < SILENCE:
            self.fail(note, "level", "a note that sounds", "silence over its steady part")
            return deadline

        # Pitch.
        fft = fft_pitch(steady, rate)
        correlated = autocorrelation_pitch(steady, rate, note.frequency)
        for method, measured in (("FFT peak", fft), ("autocorrelation", correlated)):
            if not abs(measured - note.frequency) <= PITCH_TOLERANCE * note.frequency:
                self.fail(note, f"pitch ({method})", f"{note.frequency:.2f} Hz within {100 * PITCH_TOLERANCE:g} %",
                          f"{measured:.2f} Hz")

        # Start: the first sample above silence, from silence.
        loud = np.nonzero(np.abs(self.mono[search:end]) >= SILENCE)[0]
        onset = search + int(loud[0]) if loud.size else end
        latest = start + self.frame(START_SLACK_SECONDS)
        if not start <= onset <= latest:
            self.fail(note, "start", f"sound from {self.ms(start)} to {self.ms(latest)}",
                      f"sound from {self.ms(onset)}")
        first = abs(float(self.mono[onset])) if onset < len(self.mono) else 0.0
        if first > 0.1 * steady_peak:
            self.fail(note, "start (from silence)", f"a first sample within {0.1 * steady_peak:.4f} of 0",
                      f"{first:.4f}")

        # End: full level through the release, then the fade to silence.
        full_level = FULL_LEVEL * min(peak for _, peak in period_peaks(self.mono, steady_from, end, period))
        peaks = period_peaks(self.mono, end, len(self.mono), period)
        full_until = next((at for at, peak in peaks if peak < full_level), len(self.mono))
        if full_until < release_end - block - period:
            self.fail(note, "end (sounds through the release)",
                      f"full level until at least {self.ms(release_end - block)} (end {self.ms(end)} + release "
                      f"{1000 * music.RELEASE_SECONDS:g} ms, less one block)", f"full level until {self.ms(full_until)}")
        after = np.nonzero(np.abs(self.mono[full_until:limit]) >= SILENCE)[0]
        silent_from = full_until + int(after[-1]) + 1 if after.size else full_until
        if silent_from > deadline:
            self.fail(note, "end (falls silent)", f"below {SILENCE_DB:g} dBFS from {self.ms(deadline)}",
                      f"below from {self.ms(silent_from)}")

        # Fade: the periods from full level to silence fall, the last one to a third of the steady peak at most.
        fading = [peak for _, peak in period_peaks(self.mono, full_until, silent_from, period)]
        last = float(np.max(np.abs(self.mono[max(full_until, int(silent_from - period)):silent_from]))) \
            if silent_from > full_until else 0.0
        if last > steady_peak / 3.0:
            self.fail(note, "fade (ends in its fade)", f"a last period's peak of at most {steady_peak / 3.0:.4f}",
                      f"{last:.4f}")
        rises = [k for k in range(1, len(fading)) if fading[k] > fading[k - 1]]
        if rises:
            k = rises[0]
            self.fail(note, "fade (falls period by period)", f"period {k + 1} of the fade no louder than "
                      f"{fading[k - 1]:.4f}", f"{fading[k]:.4f}")

        # Clicks: the edges' steps against the steady part's.
        steps = np.abs(np.diff(self.mono))
        steady_step = float(np.max(np.abs(np.diff(steady))))
        edge = self.frame(EDGE_SECONDS)
        largest = 0.0
        for name, begin, stop in (("start", onset - edge, onset + edge),
                                  ("fade", full_until - edge, silent_from + edge)):
            begin, stop = max(begin, 0), min(stop, len(steps))
            if stop <= begin:
                continue
            step = float(np.max(steps[begin:stop]))
            largest = max(largest, step)
            if step > self.step_slack * steady_step:
                at = begin + int(np.argmax(steps[begin:stop]))
                self.fail(note, f"clicks (at its {name})",
                          f"no step above {self.step_slack:g} x the steady part's {steady_step:.4f}",
                          f"{step:.4f} at {self.ms(at)}")

        self.lines.append(
            f"{note.name:<3} key {note.key}: pitch {note.frequency:.2f} Hz expected, {fft:.2f} measured "
            f"({correlated:.2f} by autocorrelation); start {self.ms(start)} expected, sounds from {self.ms(onset)}; "
            f"end {self.ms(end)} + release {1000 * music.RELEASE_SECONDS:g} ms = {self.ms(release_end)} expected, "
            f"full level until {self.ms(full_until)}, silent from {self.ms(silent_from)}; largest step at its "
            f"edges {largest:.4f} (steady part {steady_step:.4f})")
        return max(deadline, silent_from)


CLIP_ONSET_TOLERANCE_SECONDS = 0.005
# A burst starts where the level first reaches this share of the clip section's peak after this much quiet.
CLIP_ONSET_SHARE = 0.1
CLIP_QUIET_SECONDS = 0.1
SAMPLER_PITCH_TOLERANCE = 0.005
# A note's steps vary by a few per cent over it (the synthesizer's filter sweeps, the sampler's tones decay from
# their rise): a click steps far beyond the largest of its steady part.
STEP_SLACK = 1.1
TREMOLO_DEPTH_FLOOR = 3.0
TREMOLO_RATE_TOLERANCE_HZ = 0.25
ENVELOPE_SECONDS = 0.005
PLUGIN_CUT_FLOOR_DB = 12.0
PLUGIN_CUT_TOP_HZ = 16000.0


class SongChecker:
    """The demo song's rules, one line each, on the song's render and its Quench track's solo render."""

    def __init__(self, samples, solo, plugin_solo, rate, block):
        self.samples = samples
        self.solo = solo
        self.plugin_solo = plugin_solo
        self.rate = rate
        self.block = block
        self.lines = []
        self.failures = []

    def frame(self, seconds):
        return int(round(seconds * self.rate))

    def beat_frame(self, beat):
        return self.frame(music.seconds_of(beat - music.RENDER_START_BEAT))

    def rule(self, name, passed, expected, measured):
        line = f"{'PASS' if passed else 'FAIL'} {name}: expected {expected}, measured {measured}"
        self.lines.append(line)
        if not passed:
            self.failures.append(line)
        return passed

    def check(self):
        if not self.whole(self.samples, "render", music.SONG_END_BEAT - music.RENDER_START_BEAT):
            return
        self.synthesizer()
        self.sampler()
        self.clip()
        start, end = music.TOGETHER_BEATS
        together = self.samples[self.beat_frame(start):self.beat_frame(end), 0]
        rms = float(np.sqrt(np.mean(together ** 2)))
        self.rule(f"together (beats {start:g} to {end:g})", db(rms) > NOTE_RMS_FLOOR_DB,
                  f"an RMS above {NOTE_RMS_FLOOR_DB:g} dBFS", f"{db(rms):.1f} dBFS")
        if self.whole(self.solo, "Quench solo", music.TOGETHER_BEATS[1] - music.TOGETHER_BEATS[0]):
            self.tremolo()
        if self.whole(self.plugin_solo, "plug-in solo", music.TOGETHER_BEATS[1] - music.TOGETHER_BEATS[0]):
            self.equalizer()

    def whole(self, samples, name, beats):
        """The file-wide rules; False when the rest cannot be measured."""
        if not self.rule(f"{name}: channels", samples.shape[1] == 2, "2", f"{samples.shape[1]}"):
            return False
        frames = self.frame(music.seconds_of(beats))
        if not self.rule(f"{name}: length", len(samples) == frames, f"{frames} frames", f"{len(samples)} frames"):
            return False
        bad = int(np.count_nonzero(~np.isfinite(samples)))
        if not self.rule(f"{name}: no NaN or infinity", bad == 0, "0 samples", f"{bad} samples"):
            return False
        peak = float(np.max(np.abs(samples)))
        low, high = PEAK_RANGE_DB
        return self.rule(f"{name}: peak below full scale", peak > 0 and low <= db(peak) <= high,
                         f"between {low:g} and {high:g} dBFS", f"{db(peak):.2f} dBFS")

    def synthesizer(self):
        """The table's notes in their own section, by the demo's note rules, the filter's sweep allowed for."""
        start, end = music.SYNTH_BEATS
        notes = [note for note in music.read_notes() if start <= note.start < end]
        section = self.samples[self.beat_frame(start):self.beat_frame(end)]
        checker = Checker(section, self.rate, notes, self.block, STEP_SLACK)
        checker.check()
        failed = {failure[5:].split(":")[0] for failure in checker.failures}
        self.lines.extend(f"{'FAIL' if line.split()[0] in failed else 'PASS'} synthesizer {line}"
                          for line in checker.lines[1:])
        for failure in checker.failures:
            self.rule(f"synthesizer {failure[5:].split(': expected')[0]}", False,
                      failure.split("expected ", 1)[1].split(", measured ")[0], failure.split(", measured ", 1)[1])

    def sampler(self):
        mono = self.samples[:, 0]
        notes = music.sampler_notes()
        for index, note in enumerate(notes):
            root = max(root for root in music.SAMPLER_ROOTS if root <= note.key)
            played = music.SAMPLE_SECONDS / 2.0 ** ((note.key - root) / 12.0)
            start = self.beat_frame(note.start)
            stop = start + self.frame(played)
            following = self.beat_frame(notes[index + 1].start) if index + 1 < len(notes) \
                else self.beat_frame(music.SAMPLER_BEATS[1])
            name = f"sampler {note.name} at beat {note.start:g}"
            steady = mono[start + self.frame(music.SAMPLE_ATTACK_SECONDS):start + self.frame(0.8 * played)]
            fft = fft_pitch(steady, self.rate)
            correlated = autocorrelation_pitch(steady, self.rate, note.frequency)
            self.rule(f"{name}: pitch", all(abs(f - note.frequency) <= SAMPLER_PITCH_TOLERANCE * note.frequency
                                            for f in (fft, correlated)),
                      f"{note.frequency:.2f} Hz within {100 * SAMPLER_PITCH_TOLERANCE:g} %",
                      f"{fft:.2f} Hz (FFT), {correlated:.2f} Hz (autocorrelation)")
            before = self.beat_frame(note.start - 0.5)
            loud = np.nonzero(np.abs(mono[before:stop]) >= SILENCE)[0]
            onset = before + int(loud[0]) if loud.size else stop
            self.rule(f"{name}: start", start - self.block <= onset <= start + self.frame(START_SLACK_SECONDS),
                      f"sound from {1000 * (start - self.block) / self.rate:.1f} to {1000 * start / self.rate:.1f} ms",
                      f"sound from {1000 * onset / self.rate:.1f} ms")
            after = np.nonzero(np.abs(mono[stop:following]) >= SILENCE)[0]
            silent = stop + int(after[-1]) + 1 if after.size else stop
            deadline = stop + self.block
            self.rule(f"{name}: end", silent <= deadline,
                      f"below {SILENCE_DB:g} dBFS from {1000 * deadline / self.rate:.1f} ms (its sample played)",
                      f"below from {1000 * silent / self.rate:.1f} ms")
            steps = np.abs(np.diff(mono))
            steady_step = float(np.max(np.abs(np.diff(steady))))
            edge = self.frame(EDGE_SECONDS)
            # Its rise and its fade, and the edge's time either side.
            largest = max(float(np.max(steps[max(onset - edge, 0):onset + self.frame(music.SAMPLE_ATTACK_SECONDS)])),
                          float(np.max(steps[max(stop - self.frame(music.SAMPLE_FADE_SECONDS), 0):silent + edge])))
            self.rule(f"{name}: no clicks at its edges", largest <= STEP_SLACK * steady_step,
                      f"no step above {STEP_SLACK:g} x its steady part's {steady_step:.4f}", f"{largest:.4f}")

    def clip(self):
        start, end = music.CLIP_BEATS
        mono = self.samples[:, 0]
        section = mono[self.beat_frame(start):self.beat_frame(end)]
        threshold = CLIP_ONSET_SHARE * float(np.max(np.abs(section)))
        quiet = self.frame(CLIP_QUIET_SECONDS)
        for beat in np.arange(start, end):
            expected = self.beat_frame(beat)
            window = mono[expected - quiet:expected + quiet]
            loud = np.nonzero(np.abs(window) >= threshold)[0]
            onset = expected - quiet + int(loud[0]) if loud.size else None
            tolerance = self.frame(CLIP_ONSET_TOLERANCE_SECONDS)
            self.rule(f"audio clip beat {beat:g}: onset", onset is not None and abs(onset - expected) <= tolerance,
                      f"{1000 * expected / self.rate:.1f} ms (the beat) within "
                      f"{1000 * CLIP_ONSET_TOLERANCE_SECONDS:g} ms",
                      "no burst" if onset is None else f"{1000 * onset / self.rate:.1f} ms")

    def held_span(self, held_note):
        """The frames of a solo render's held note (key, start beat, length), from 0.1 s after its attack to its
        end; a solo render starts at the first beat the tracks play together."""
        _, start, length = held_note
        first = self.frame(music.seconds_of(start - music.TOGETHER_BEATS[0])) + self.frame(0.1)
        last = self.frame(music.seconds_of(start + length - music.TOGETHER_BEATS[0]))
        return first, last

    def tremolo(self):
        """The solo's held note, its level swung by the Quench device: the 5 ms RMS envelope's largest over its
        smallest, and its strongest rate."""
        first, last = self.held_span(music.QUENCH_NOTE)
        window = self.frame(ENVELOPE_SECONDS)
        held = self.solo[first:last - (last - first) % window, 0]
        envelope = np.sqrt(np.mean(held.reshape(-1, window) ** 2, axis=1))
        depth = float(np.max(envelope) / max(float(np.min(envelope)), 1e-12))
        self.rule("Quench solo: the tremolo's level swing", depth >= TREMOLO_DEPTH_FLOOR,
                  f"the loudest 5 ms over the quietest at least {TREMOLO_DEPTH_FLOOR:g} "
                  f"(the device's {1 / music.TREMOLO_FLOOR:g})", f"{depth:.2f}")
        spectrum = np.abs(np.fft.rfft((envelope - np.mean(envelope)) * np.hanning(len(envelope)), 16 * len(envelope)))
        rates = np.fft.rfftfreq(16 * len(envelope), ENVELOPE_SECONDS)
        band = (rates >= 1.0) & (rates <= 20.0)
        rate = float(rates[band][np.argmax(spectrum[band])])
        self.rule("Quench solo: the tremolo's rate", abs(rate - music.TREMOLO_HZ) <= TREMOLO_RATE_TOLERANCE_HZ,
                  f"{music.TREMOLO_HZ:g} Hz within {TREMOLO_RATE_TOLERANCE_HZ:g} Hz", f"{rate:.2f} Hz")

    def equalizer(self):
        """The plug-in solo's held sawtooth: present, its harmonics above the equalizer's mid-high crossover cut."""
        note = music.Note(*music.PLUGIN_NOTE, 1.0)
        first, last = self.held_span(music.PLUGIN_NOTE)
        held = self.plugin_solo[first:last, 0]
        rms = float(np.sqrt(np.mean(held ** 2)))
        self.rule(f"plug-in solo: {note.name} sounds", db(rms) > NOTE_RMS_FLOOR_DB,
                  f"an RMS above {NOTE_RMS_FLOOR_DB:g} dBFS", f"{db(rms):.1f} dBFS")
        spectrum = np.abs(np.fft.rfft(held * np.hanning(len(held))))
        hertz = np.fft.rfftfreq(len(held), 1.0 / self.rate)
        numbers = np.arange(1, int(PLUGIN_CUT_TOP_HZ / note.frequency) + 1)
        # Each harmonic's peak within a quarter of the fundamental of its place.
        levels = np.array([np.max(spectrum[np.abs(hertz - k * note.frequency) < note.frequency / 4])
                           for k in numbers])
        relative = 20.0 * np.log10(np.maximum(levels * numbers, 1e-30) / max(float(levels[0]), 1e-30))
        cut = -float(np.mean(relative[numbers * note.frequency >= music.PLUGIN_CROSSOVERS_HZ[1]]))
        self.rule("plug-in solo: the equalizer's cut above its mid-high crossover", cut >= PLUGIN_CUT_FLOOR_DB,
                  f"the harmonics from {music.PLUGIN_CROSSOVERS_HZ[1]:g} Hz to {PLUGIN_CUT_TOP_HZ:g} Hz at least "
                  f"{PLUGIN_CUT_FLOOR_DB:g} dB below a sawtooth's on average", f"{cut:.1f} dB below")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("render", help="the rendered WAVE file")
    parser.add_argument("--notes", default=str(music.NOTES_TABLE), help="the notes table (%(default)s)")
    parser.add_argument("--block", type=int, default=music.BLOCK_FRAMES, help="the engine's block (%(default)s)")
    parser.add_argument("--song", metavar="SOLO", help="the render is the demo song's (scripts/demo/song.py), SOLO "
                        "its Quench track's solo render of the last two bars")
    parser.add_argument("--plugin-solo", metavar="PLUGIN_SOLO", help="with --song: the song's plug-in track's solo "
                        "render of the last two bars")
    arguments = parser.parse_args()
    if bool(arguments.song) != bool(arguments.plugin_solo):
        parser.error("--song and --plugin-solo go together")
    try:
        notes = music.read_notes(arguments.notes)
        samples, rate = read_wave(arguments.render)
        solo = read_wave(arguments.song)[0] if arguments.song else None
        plugin_solo = read_wave(arguments.plugin_solo)[0] if arguments.plugin_solo else None
    except (OSError, ValueError, Unreadable) as error:
        print(f"check_render.py: {error}", file=sys.stderr)
        return 2
    if solo is not None:
        checker = SongChecker(samples, solo, plugin_solo, rate, arguments.block)
        checker.check()
        print("\n".join(checker.lines))
        sys.stdout.flush()
        if checker.failures:
            print(f"check_render.py: {len(checker.failures)} rule(s) broken in {arguments.render}:", file=sys.stderr)
            print("\n".join(checker.failures), file=sys.stderr)
            return 1
        print(f"check_render.py: {arguments.render} plays the demo song")
        return 0
    checker = Checker(samples, rate, notes, arguments.block)
    checker.check()
    for line in checker.lines:
        print(line)
    for line in checker.failures:
        print(line)
    sys.stdout.flush()
    if checker.failures:
        print(f"check_render.py: {len(checker.failures)} rule(s) broken in {arguments.render}", file=sys.stderr)
        return 1
    print(f"check_render.py: {arguments.render} plays the {len(notes)} notes of {pathlib.Path(arguments.notes).name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
