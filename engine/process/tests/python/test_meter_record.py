#!/usr/bin/env python3
"""The level meter's 24-byte record as a front end reads it: the driver (MeterRecordDriver.cpp) runs a meter into
chunk 0 of a project's shared memory; this script plays the front end, writing the word before each record and
reading the records back through its own mmap of the POSIX segment.

    test_meter_record.py DRIVER
"""
import mmap
import os
import struct
import subprocess
import sys

SIZE_MASK = 0xFFFFFF
# The front end's word before a record: its marks above bit 24, the record's size below.
HEADER = 0x5A5A5A5A5A000018
CHUNK_HEADER = 8
RECORD = struct.Struct('<4fif')   # peak 0, peak 1, mean square 0, mean square 1, clip, peak hold
SENTINEL = (-1.0, -1.0, -1.0, -1.0, 7, -1.0)
A, B = 64, 128   # record offsets in chunk 0

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL: ' + what, file=sys.stderr)


def near(actual, expected, relative=1e-3):
    return abs(actual - expected) <= relative * abs(expected)


class Front:
    def __init__(self, driver):
        self.engine = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
        words = self.engine.stdout.readline().split()
        if len(words) != 3 or words[0] != 'segment':
            raise SystemExit('driver did not name its segment: %r' % words)
        self.block_size = int(words[2])
        fd = os.open('/dev/shm/' + words[1].lstrip('/'), os.O_RDWR)
        self.size = os.fstat(fd).st_size
        self.memory = mmap.mmap(fd, self.size)
        os.close(fd)
        for offset in (A, B):
            self.set_header(offset, HEADER)

    def tell(self, command):
        self.engine.stdin.write(command + '\n')
        self.engine.stdin.flush()
        answer = self.engine.stdout.readline().split()
        if len(answer) != 2 or answer[0] != 'ok':
            raise SystemExit('driver failed on %r: %r' % (command, answer))
        return answer[1] == '1'

    def header(self, offset):
        return struct.unpack_from('<Q', self.memory, CHUNK_HEADER + offset - 8)[0]

    def set_header(self, offset, word):
        struct.pack_into('<Q', self.memory, CHUNK_HEADER + offset - 8, word)

    def record(self, offset):
        return RECORD.unpack_from(self.memory, CHUNK_HEADER + offset)

    def scribble(self, offset):
        RECORD.pack_into(self.memory, CHUNK_HEADER + offset, *SENTINEL)

    def finish(self):
        self.engine.stdin.write('quit\n')
        self.engine.stdin.flush()
        errors = self.engine.stderr.read()
        status = self.engine.wait()
        self.memory.close()
        return status, errors


def main():
    front = Front(sys.argv[1])
    chunk = front.size - CHUNK_HEADER

    # No handle: the meter runs and writes nowhere.
    check(front.tell('publish 1'), 'a shown meter without a record still runs')
    front.tell('blocks 4 0.5 -0.25')
    check(front.record(A) == (0.0,) * 4 + (0, 0.0) and front.record(B) == (0.0,) * 4 + (0, 0.0),
          'nothing is written without a handle')

    # Record A: a second of constant stereo 0.5 / -0.25 settles the one-pole mean square.
    front.tell('handle %d' % A)
    front.tell('blocks 200 0.5 -0.25')
    peak0, peak1, square0, square1, clip, hold = front.record(A)
    # Powers: the peaks squared, and the mean squares.
    check((peak0, peak1) == (0.25, 0.0625), 'peaks %r, %r' % (peak0, peak1))
    check(near(square0, 0.25) and near(square1, 0.0625), 'mean squares %r, %r' % (square0, square1))
    check(clip == 0 and hold == 0.25, 'clip %r, hold %r' % (clip, hold))
    check(front.header(A) == HEADER, 'a record in use keeps the front end\'s word')

    # Moving to record B releases A (its size stays) and writes B from the next block on.
    front.tell('handle %d' % B)
    front.scribble(A)
    front.tell('blocks 3 0.5 -0.25')
    check(front.header(A) == HEADER & SIZE_MASK, 'the old record is released: %#x' % front.header(A))
    check(front.header(B) == HEADER, 'the new record keeps the front end\'s word')
    check(front.record(A) == SENTINEL, 'the old record is no longer written')
    check(front.record(B)[0] == 0.25, 'the new record is written')

    # Handles the segment cannot hold: another chunk, a place past the chunk, a record overrunning it.
    for handle in ((7 << 24) | A, chunk + 8, chunk - 16):
        front.scribble(B)
        check(front.tell('handle %d' % handle), 'a meter with an unresolved handle runs')
        front.tell('blocks 2 0.5 -0.25')
        check(front.record(B) == SENTINEL, 'handle %#x writes nothing' % handle)
    check(front.header(B) == HEADER & SIZE_MASK, 'B is released once a bad handle replaced it')

    # Publishing off: no process function, nothing written; on: both back.
    front.set_header(B, HEADER)
    front.tell('handle %d' % B)
    check(not front.tell('publish 0'), 'a hidden meter has no process function')
    front.scribble(B)
    front.tell('blocks 3 0.5 -0.25')
    check(front.record(B) == SENTINEL, 'a hidden meter writes nothing: %r' % (front.record(B),))
    check(front.tell('publish 1'), 'a shown meter runs again')
    front.tell('blocks 1 0.5 -0.25')
    check(front.record(B)[0] == 0.25, 'a shown meter writes again')

    # Disconnection: every record released, nothing written after.
    front.tell('disconnect')
    check(front.header(B) == HEADER & SIZE_MASK, 'disconnection releases the record: %#x' % front.header(B))
    front.scribble(B)
    front.tell('blocks 3 0.5 -0.25')
    check(front.record(B) == SENTINEL, 'nothing is written after disconnection')

    status, errors = front.finish()
    check(status == 0, 'driver status %d' % status)
    unresolved = [line for line in errors.splitlines() if 'Shared memory slot not resolved' in line]
    check(len(unresolved) == 3, 'one line per bad handle, got:\n' + errors)
    if failures:
        sys.exit(1)
    print('meter records as the front end reads them: all checks passed')


if __name__ == '__main__':
    main()
