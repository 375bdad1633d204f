"""The demo's music as both its project generator and the render check read it: the notes table, the tempo, the
render's span and the instrument's settings that decide how long a note sounds.

Not run on its own; scripts/demo/generate_project.py and scripts/check_render.py import it.
"""
import pathlib
import subprocess
from dataclasses import dataclass

NOTES_TABLE = pathlib.Path(__file__).resolve().parent / "notes.txt"

TEMPO_BPM = 120.0
# The beats the front end's render step renders.
RENDER_START_BEAT = 0.0
RENDER_END_BEAT = 8.0
# The engine's block at the demo configuration's dummy device (48 kHz).
BLOCK_FRAMES = 256

# The instrument: the envelope's release keeps a voice sounding after its note ends; then the voice combiner fades
# it out. The track's mixer plays it at this volume, centred.
RELEASE_SECONDS = 0.15
FADE_OUT_MS = 20
VOICES = 8
TRACK_VOLUME_DB = -6.0


@dataclass(frozen=True)
class Note:
    key: int
    start: float      # beats
    length: float     # beats
    velocity: float

    @property
    def frequency(self):
        """Equal temperament, A4 (key 69) at 440 Hz."""
        return 440.0 * 2.0 ** ((self.key - 69) / 12.0)

    @property
    def name(self):
        names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
        return f"{names[self.key % 12]}{self.key // 12 - 1}"


def read_notes(path=NOTES_TABLE):
    """The table's notes in start order. ValueError naming the line for a line that is not four fields of the
    right kinds and ranges."""
    notes = []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        fields = text.split()
        try:
            if len(fields) != 4:
                raise ValueError(f"{len(fields)} fields, not 4")
            note = Note(int(fields[0]), float(fields[1]), float(fields[2]), float(fields[3]))
            if not 0 <= note.key <= 127:
                raise ValueError(f"key {note.key} outside 0 to 127")
            if note.start < 0 or note.length <= 0:
                raise ValueError("a note starts at or after beat 0 and lasts longer than 0 beats")
            if not 0.0 <= note.velocity <= 1.0:
                raise ValueError(f"velocity {note.velocity} outside 0 to 1")
        except ValueError as error:
            raise ValueError(f"{path}:{number}: {error}") from None
        notes.append(note)
    return sorted(notes, key=lambda n: (n.start, n.key))


def seconds_of(beats):
    return beats * 60.0 / TEMPO_BPM


# The demo song (scripts/demo/song.py writes it, scripts/check_render.py --song checks it): 8 bars at the song's
# tempo. Each part plays a section of its own first, where the check measures it, and all play together in the
# last two bars.
SONG_END_BEAT = 32.0
SYNTH_BEATS = (0.0, 8.0)
SAMPLER_BEATS = (8.0, 16.0)
CLIP_BEATS = (16.0, 24.0)
TOGETHER_BEATS = (24.0, 32.0)

# The synthesizer's state-variable lowpass: its cutoff swept by a sine LFO between these hertz.
SYNTH_CUTOFF_HZ = 2000.0
SYNTH_CUTOFF_SWING_HZ = 1000.0
SYNTH_LFO_HZ = 0.25
SYNTH_VOLUME_DB = -9.0

# The sampled instrument: one zone per root key, each zone's file a tone of the root's pitch that the generator
# writes, shorter than the phrase's notes even where a key plays it faster, ending in its own fade.
SAMPLER_ROOTS = (48, 60, 72)
SAMPLE_SECONDS = 0.2
SAMPLE_ATTACK_SECONDS = 0.004
SAMPLE_FADE_SECONDS = 0.02
SAMPLE_DECAY_SECONDS = 0.12
SAMPLE_AMPLITUDE = 0.5
SAMPLER_VOLUME_DB = -6.0
# Key and beat of each note of its phrase, each half a beat long.
SAMPLER_PHRASE = ((48, 8.0), (55, 9.0), (60, 10.0), (64, 11.0), (67, 12.0), (72, 13.0), (76, 14.0), (79, 15.0))
SAMPLER_NOTE_BEATS = 0.5

# The audio clip: a file at its own tempo, a tone burst on each of its beats, played stretched to the song's tempo.
CLIP_TEMPO_BPM = 100.0
CLIP_BURST_HZ = 3000.0
CLIP_BURST_SECONDS = 0.03
CLIP_BURST_AMPLITUDE = 0.5
CLIP_VOLUME_DB = -6.0

# The Quench device's tremolo (scripts/demo/tremolo.ll): its gain falls from 1 to TREMOLO_FLOOR and back
# TREMOLO_HZ times a second, on the demo instrument's held note.
TREMOLO_HZ = 4.0
TREMOLO_FLOOR = 0.2
QUENCH_NOTE = (57, 24.0, 7.5)   # key, start beat, length in beats
QUENCH_VOLUME_DB = -12.0

# The plug-in track: the demo instrument's held note, a sawtooth, through a VST 2 plug-in of Debian's
# dpf-plugins-vst in a plug-in host process: its 3-band equalizer, the mid and high bands (above its low-mid
# crossover) cut to their floor, the low band left as it was. A program file that the generator writes gives the
# plug-in these settings as it loads: the plug-in's id and version, then its parameters' values in its order (low,
# mid, high and master gain, each 0 at -24 dB and 0.5 at 0 dB; the low-mid crossover over 0 to 1000 Hz, the
# mid-high one over 1000 to 20000 Hz).
PLUGIN_PACKAGE = "dpf-plugins-vst"
PLUGIN_FILE = "3BandEQ-vst.so"
PLUGIN_UNIQUE_ID = b"D3EQ"
PLUGIN_VERSION = 0x10000
PLUGIN_CROSSOVERS_HZ = (220.0, 2000.0)
PLUGIN_PARAMETERS = (0.5, 0.0, 0.0, 0.5, PLUGIN_CROSSOVERS_HZ[0] / 1000.0,
                     (PLUGIN_CROSSOVERS_HZ[1] - 1000.0) / 19000.0)
PLUGIN_NOTE = (45, 24.0, 7.5)   # key, start beat, length in beats
PLUGIN_VOLUME_DB = -6.0


def plugin_path():
    """The equalizer's file, from the package's own file list (wherever the package put it)."""
    listed = subprocess.run(["dpkg", "-L", PLUGIN_PACKAGE], capture_output=True, text=True, check=False)
    found = [line for line in listed.stdout.splitlines() if pathlib.PurePath(line).name == PLUGIN_FILE]
    if listed.returncode != 0 or not found:
        raise SystemExit(f"{PLUGIN_FILE} not found: the demo's plug-in track needs the {PLUGIN_PACKAGE} package "
                         "(scripts/setup.sh installs it)")
    return found[-1]


def sampler_notes():
    return [Note(key, beat, SAMPLER_NOTE_BEATS, 0.8) for key, beat in SAMPLER_PHRASE]


def song_synth_notes(notes):
    """The synthesizer's notes: the table's in its own section and again in the last two bars."""
    return notes + [Note(n.key, n.start + TOGETHER_BEATS[0], n.length, n.velocity) for n in notes]
