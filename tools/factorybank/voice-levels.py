#!/usr/bin/python3
"""Measure the factory bank as a player hears it, and optionally set every program's volume.

    tools/factorybank/voice-levels.py [--build build] [--programs 0-63] [--write]

Writes the bank from the table in FactoryPrograms.cpp (with the generator of the build folder),
plays every program with quelmar-host render (a fresh plug-in per program) and measures three
four-note chords at velocity 100, held 2 s and followed by a 2-s tail:

    low   C2 G2 C3 E3   (the chord basses are voiced with)
    mid   C3 E3 G3 C4   (the chord the level test plays; everything that is no bass or lead)
    high  C4 E4 G4 C5   (the chord leads are voiced with)

It also plays every program hard: the mid chord at velocity 127 held 2 s, with eight melody
notes at velocity 127 over it (G3 up to E5 and back, 0.3 s each, one every 0.2 s, so their
releases overlap), at 44.1 and at 48 kHz; and the short phrase of quelmar-host render
--each-program itself.

For every program it prints the mid chord's peak (whole render), its RMS over the 2 s held, its
loudest 400-ms RMS, its largest sample-to-sample step and DC offset, the loudest 400-ms RMS of
the program's own chord, the highest peak of all three chords, the peak played hard (the higher
of the two rates) and the peak of the phrase.

--write sets each program's .volume so that its own chord's loudest 400-ms RMS is TARGET dBFS,
limited so that its own chord peaks below -4.5 dBFS, the other two below -2 dBFS, the hard
playing below -0.5 dBFS and the phrase below -1.5 dBFS; it rebuilds the generator and measures
again until the volumes settle. Basses and leads are the programs in the table's "// --- Basses"
and "// --- Leads" sections.
"""
import argparse
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, 'tools', 'factorybank', 'FactoryPrograms.cpp')
CHORDS = {'low': (36, 43, 48, 52), 'mid': (48, 52, 55, 60), 'high': (60, 64, 67, 72)}
HOLD_SECONDS, TAIL_SECONDS = 2.0, 2.0
TARGET, OWN_CAP, OTHER_CAP = -18.0, -4.5, -2.0
HARD_CAP, PHRASE_CAP = -0.5, -1.5
MELODY = (55, 60, 64, 67, 72, 76, 72, 67)
MELODY_START, MELODY_STEP, MELODY_LENGTH = 0.4, 0.2, 0.3
HARD_RATES = (44100, 48000)


def write_song(path, notes):
    """A format-0 MIDI file at 120 bpm from (key, velocity, on seconds, off seconds) notes."""
    def vlq(n):
        out = [n & 0x7f]
        n >>= 7
        while n:
            out.insert(0, (n & 0x7f) | 0x80)
            n >>= 7
        return bytes(out)
    events = []  # (tick, order, bytes): note-offs before note-ons at the same tick
    for key, velocity, on, off in notes:
        events.append((int(round(on * 960)), 1, bytes([0x90, key, velocity])))  # 480 ticks per quarter
        events.append((int(round(off * 960)), 0, bytes([0x80, key, 0])))
    track = bytearray(b'\x00\xff\x51\x03\x07\xa1\x20')  # 500,000 us per quarter
    now = 0
    for tick, _, message in sorted(events):
        track += vlq(tick - now) + message
        now = tick
    track += b'\x00\xff\x2f\x00'
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480))
        f.write(b'MTrk' + struct.pack('>I', len(track)) + track)


def write_chord_song(path, keys):
    """The keys at velocity 100, released after HOLD_SECONDS."""
    write_song(path, [(k, 100, 0.0, HOLD_SECONDS) for k in keys])


def write_hard_song(path):
    """The mid chord at velocity 127 held HOLD_SECONDS, the melody at 127 over it."""
    notes = [(k, 127, 0.0, HOLD_SECONDS) for k in CHORDS['mid']]
    for i, k in enumerate(MELODY):
        on = MELODY_START + i * MELODY_STEP
        notes.append((k, 127, on, on + MELODY_LENGTH))
    write_song(path, notes)


def dbfs(x):
    return 20.0 * math.log10(max(float(x), 1e-12))


def analyse(path):
    rate, audio = wavfile.read(path)
    audio = audio.astype(np.float64)
    held = audio[:int(HOLD_SECONDS * rate)]
    window = int(0.4 * rate)
    power = np.concatenate([[0.0], np.cumsum((audio ** 2).mean(axis=1))])
    loudest = np.sqrt((power[window:] - power[:-window]) / window).max()
    return {
        'peak': dbfs(np.abs(audio).max()),
        'rms': dbfs(np.sqrt((held ** 2).mean())),
        'loudest': dbfs(loudest),
        'step': float(np.abs(np.diff(audio, axis=0)).max()),
        'dc': float(abs(held.mean())),
    }


def render(build, bank, chord, folder, programs):
    """Renders `chord` (a chord name, 'hard44100', 'hard48000' or 'phrase') with every program."""
    song = os.path.join(folder, chord + '.mid')
    rate = 44100
    if chord in CHORDS:
        write_chord_song(song, CHORDS[chord])
    elif chord.startswith('hard'):
        write_hard_song(song)
        rate = int(chord[4:])
    out = os.path.join(folder, chord)
    command = [os.path.join(build, 'host', 'quelmar-host'), 'render', os.path.join(build, 'Quelmar', 'Quelmar.so')]
    command += [] if chord == 'phrase' else [song]
    command += ['--bank', bank, '--each-program', out, '--tail', str(TAIL_SECONDS), '--rate', str(rate)]
    if programs:
        command += ['--programs', programs]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    results = {}
    for name in sorted(os.listdir(out)):
        if name.endswith('.wav'):
            results[int(name[:2])] = (name[3:-4].replace('_', ' '), analyse(os.path.join(out, name)))
    return results


def program_entries(text):
    """(start, end, section) of every {.name = ...} row of the table."""
    entries = []
    for m in re.finditer(r'\{\.name = ', text):
        depth = 0
        for j in range(m.start(), len(text)):
            depth += {'{': 1, '}': -1}.get(text[j], 0)
            if depth == 0:
                break
        sections = re.findall(r'// --- (\w+)', text[:m.start()])
        entries.append((m.start(), j, sections[-1] if sections else ''))
    return entries


def own_chord(section):
    return {'Basses': 'low', 'Leads': 'high'}.get(section, 'mid')


def gain(volume):
    return 16.0 * (4121.0 ** (int(4095 * volume) / 4096.0) - 1.0) / 4120.0


def volume_for(wanted):
    return min(range(1001), key=lambda k: abs(math.log(max(gain(k / 1000), 1e-9)) - math.log(wanted))) / 1000


def set_volumes(measured):
    """Rewrites the .volume of every measured program; returns the largest change in dB."""
    with open(TABLE) as f:
        text = f.read()
    largest = 0.0
    for n, (start, end, section) in reversed(list(enumerate(program_entries(text)))):
        if n not in measured['mid']:
            continue
        own = own_chord(section)
        row = text[start:end]
        m = re.search(r'\.volume = ([0-9.]+)f', row)
        old = float(m.group(1)) if m else 0.5
        delta = min([TARGET - measured[own][n][1]['loudest'], OWN_CAP - measured[own][n][1]['peak']] +
                    [OTHER_CAP - measured[c][n][1]['peak'] for c in CHORDS if c != own] +
                    [HARD_CAP - measured['hard%d' % r][n][1]['peak'] for r in HARD_RATES] +
                    [PHRASE_CAP - measured['phrase'][n][1]['peak']])
        new = volume_for(gain(old) * 10 ** (delta / 20))
        if new != old:
            largest = max(largest, abs(delta))
        row = row[:m.start()] + '.volume = %.3ff' % new + row[m.end():] if m else row.rstrip() + ', .volume = %.3ff' % new
        text = text[:start] + row + text[end:]
    with open(TABLE, 'w') as f:
        f.write(text)
    return largest


def measure(build, programs, folder):
    subprocess.run(['cmake', '--build', build, '--target', 'quelmar-factorybank'], check=True, stdout=subprocess.DEVNULL)
    bank = os.path.join(folder, 'bank.qeb')
    subprocess.run([os.path.join(build, 'tools', 'factorybank', 'quelmar-factorybank'), bank], check=True)
    renders = list(CHORDS) + ['hard%d' % r for r in HARD_RATES] + ['phrase']
    return {chord: render(build, bank, chord, folder, programs) for chord in renders}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'), help='the build folder')
    parser.add_argument('--programs', help='only the programs FIRST-LAST (numbered from 0)')
    parser.add_argument('--write', action='store_true', help="set the programs' volumes in the table")
    args = parser.parse_args()
    with open(TABLE) as f:
        sections = [s for _, _, s in program_entries(f.read())]
    with tempfile.TemporaryDirectory() as folder:
        measured = measure(args.build, args.programs, folder)
        for _ in range(4 if args.write else 0):
            if set_volumes(measured) < 0.3:
                break
            measured = measure(args.build, args.programs, folder)
    print('C3 E3 G3 C4 at velocity 100, held %g s: peak of the whole render, RMS while held, loudest 400 ms' %
          HOLD_SECONDS)
    print(' #  %-24s %7s %7s %7s %7s %7s  %-4s %7s %9s %7s %7s' %
          ('name', 'peak', 'rms', 'loud', 'step', 'dc', 'own', 'loud', 'max peak', 'hard', 'phrase'))
    for n, (name, mid) in sorted(measured['mid'].items()):
        own = own_chord(sections[n])
        print('%2d  %-24s %7.1f %7.1f %7.1f %7.3f %7.4f  %-4s %7.1f %9.1f %7.1f %7.1f' % (
            n, name, mid['peak'], mid['rms'], mid['loudest'], mid['step'], mid['dc'], own,
            measured[own][n][1]['loudest'], max(measured[c][n][1]['peak'] for c in CHORDS),
            max(measured['hard%d' % r][n][1]['peak'] for r in HARD_RATES), measured['phrase'][n][1]['peak']))
    return 0


if __name__ == '__main__':
    sys.exit(main())
