#!/usr/bin/env python3
"""Writes the playback-event arrays that the playback list tests read, packed here with struct as the front end
packs them and never from the engine's own record: one line per array, its name and its bytes in hex ("-" for
none). With --check it compares the file with what it would write instead and fails when they differ.

Lookup ids the tests' documents give: file 7 in both media managers, file 8 in the preview manager only; onset
timelines 9 in the document state, 10 in the preview state only, 11 in the document state without a node.
"""
import struct

from fixture_file import write_or_check

RECORD = struct.Struct("<qffQQHBBBB2x")
BEAT = 1 << 32
NOTE_ON, NOTE_OFF, AUDIO_START = 1, 2, 3


def record(time=0, value=0.0, rate=0.0, media=0, onsets=0, flags=0, kind=NOTE_ON, channel=0, key=60, expression=0):
    return RECORD.pack(time, value, rate, media, onsets, flags, kind, channel, key, expression)


def audio(file_id, onset_id):
    # The high four bytes of each id field are not the id's: the engine reads the low four only.
    return record(time=BEAT, value=0.5, rate=1.25, media=(0xDEADBEEF << 32) | file_id,
                  onsets=(0xFEEDFACE << 32) | onset_id, flags=0x0101, kind=AUDIO_START, key=1)


ARRAYS = {
    "empty": b"",
    "two_records_and_15_bytes": record(time=BEAT, value=0.75, kind=NOTE_ON) + record(time=2 * BEAT, kind=NOTE_OFF)
    + bytes([0xAB]) * 15,
    "note_with_media_bytes": record(value=0.25, media=0x1122334455667788, onsets=0x99AABBCCDDEEFF00, flags=0x1234,
                                    channel=3, key=64, expression=5),
    "audio_in_both_managers": audio(7, 9),
    "audio_in_preview_only": audio(8, 10),
    "audio_found_nowhere": audio(99, 98),
    "audio_onset_without_node": audio(7, 11),
}


def text():
    return "".join(f"{name} {data.hex() or '-'}\n" for name, data in ARRAYS.items())


def main():
    write_or_check(text(), __file__)


if __name__ == "__main__":
    main()
