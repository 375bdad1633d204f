"""The demo's music as both its project generator and the render check read it: the notes table, the tempo, the
render's span and the instrument's settings that decide how long a note sounds.

Not run on its own; scripts/demo/generate_project.py and scripts/check_render.py import it.
"""
import pathlib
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
