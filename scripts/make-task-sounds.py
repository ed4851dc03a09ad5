#!/usr/bin/env python3
"""Makes the task sounds of the front end: for every sound theme a short success and a short
failure clip, synthesised here and encoded by lame as constant-bit-rate MP3 (160 kbit/s,
44.1 kHz, mono). "resonance" has no success clip of its own; it plays prism's.

    python3 scripts/make-task-sounds.py            (writes frontend/src/sounds/*.mp3)

Needs lame (scripts/setup.sh installs it). The output is deterministic, so running it again
changes no committed clip.
"""

import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
BITRATE_KBPS = 160
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend", "src", "sounds")


def hz(note):
    """Frequency of a note name such as "C5" or "F#4" (equal temperament, A4 = 440 Hz)."""
    names = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semitone = names[note[0]]
    rest = note[1:]
    if rest.startswith("#"):
        semitone, rest = semitone + 1, rest[1:]
    elif rest.startswith("b"):
        semitone, rest = semitone - 1, rest[1:]
    return 440.0 * 2 ** ((semitone + 12 * (int(rest) - 4)) / 12)


# Timbres: (multiple of the fundamental, relative amplitude, decay factor of that partial).
BELL = [(1, 1.0, 1.0), (2, 0.35, 1.6), (3, 0.12, 2.4)]
GLASS = [(1, 1.0, 1.0), (2.76, 0.45, 1.8), (5.4, 0.2, 2.8)]
SOFT = [(1, 1.0, 1.0), (2, 0.15, 1.3)]
PAD = [(1, 1.0, 1.0), (2, 0.3, 1.0), (3, 0.1, 1.0), (1.005, 0.6, 1.0)]
BUZZ = [(1, 1.0, 1.0), (3, 0.33, 1.2), (5, 0.2, 1.4), (7, 0.14, 1.6)]
WOOD = [(1, 1.0, 1.0), (3, 0.5, 3.0), (5.1, 0.25, 5.0)]


class Clip:
    def __init__(self, seconds):
        self.samples = [0.0] * int(seconds * RATE)

    def tone(self, start, length, freq, timbre, level=0.5, attack=0.006, decay=3.0, glide=1.0, vibrato=0.0):
        """A note from `start` for `length` seconds; `glide` is the frequency ratio reached at its end."""
        first = int(start * RATE)
        count = min(int(length * RATE), len(self.samples) - first)
        phases = [0.0] * len(timbre)
        for i in range(count):
            t = i / RATE
            envelope = min(1.0, t / attack) if attack > 0 else 1.0
            # A short release at the note's end avoids a click.
            envelope *= min(1.0, (count - i) / (0.01 * RATE))
            f = freq * (glide ** (t / length)) * (1 + vibrato * math.sin(2 * math.pi * 5.5 * t))
            value = 0.0
            for k, (multiple, amplitude, fade) in enumerate(timbre):
                phases[k] += 2 * math.pi * f * multiple / RATE
                value += amplitude * math.exp(-decay * fade * t) * math.sin(phases[k])
            self.samples[first + i] += level * envelope * value

    def notes(self, start, step, names, length, timbre, **kw):
        for index, name in enumerate(names):
            self.tone(start + index * step, length, hz(name), timbre, **kw)

    def pcm(self):
        peak = max(1e-9, max(abs(s) for s in self.samples))
        gain = 0.8 / peak
        fade = int(0.03 * RATE)
        out = bytearray()
        for i, s in enumerate(self.samples):
            tail = min(1.0, (len(self.samples) - i) / fade)
            out += struct.pack("<h", int(max(-1.0, min(1.0, s * gain * tail)) * 32767))
        return bytes(out)


def spring_success():
    c = Clip(1.9)
    c.notes(0.0, 0.16, ["C6", "E6", "G6"], 1.4, BELL, decay=2.6)
    c.tone(0.48, 1.4, hz("C7"), BELL, level=0.3, decay=2.8)
    return c


def spring_failed():
    c = Clip(1.0)
    c.notes(0.0, 0.22, ["E5", "C5"], 0.75, BELL, decay=4.0)
    return c


def glimmer_success():
    c = Clip(3.1)
    c.notes(0.0, 0.12, ["E6", "G#6", "B6", "E7", "G#7"], 2.4, GLASS, level=0.35, decay=1.4, vibrato=0.003)
    return c


def glimmer_failed():
    c = Clip(2.0)
    c.notes(0.0, 0.3, ["B5", "G5", "E5"], 1.3, GLASS, level=0.4, decay=2.2, vibrato=0.003)
    return c


def resonance_failed():
    c = Clip(0.8)
    c.tone(0.0, 0.8, hz("A3"), PAD, level=0.6, attack=0.02, decay=3.2)
    c.tone(0.0, 0.8, hz("Bb3"), PAD, level=0.35, attack=0.02, decay=3.2)
    return c


def crystal_success():
    c = Clip(1.1)
    c.notes(0.0, 0.08, ["A6", "C#7", "E7"], 0.9, GLASS, level=0.45, decay=4.0)
    return c


def crystal_failed():
    c = Clip(2.1)
    c.notes(0.0, 0.35, ["E6", "C6", "A5"], 1.4, GLASS, level=0.45, decay=2.4)
    return c


def aether_success():
    c = Clip(1.5)
    for name in ("F4", "A4", "C5", "F5"):
        c.tone(0.0, 1.5, hz(name), PAD, level=0.3, attack=0.25, decay=1.5)
    return c


def aether_failed():
    c = Clip(1.1)
    for name in ("D4", "F4", "Ab4"):
        c.tone(0.0, 1.1, hz(name), PAD, level=0.3, attack=0.15, decay=2.0)
    return c


def pulse_success():
    c = Clip(1.6)
    c.notes(0.0, 0.14, ["G5", "G5", "D6", "G6"], 0.12, BUZZ, level=0.35, decay=6.0)
    c.tone(0.56, 1.0, hz("G6"), BUZZ, level=0.3, decay=3.5)
    return c


def pulse_failed():
    c = Clip(3.2)
    c.notes(0.0, 0.4, ["D5", "C5", "Bb4", "A4"], 0.3, BUZZ, level=0.35, decay=5.0)
    c.tone(1.6, 1.6, hz("A3"), BUZZ, level=0.3, decay=1.8)
    return c


def orbit_success():
    c = Clip(2.9)
    c.tone(0.0, 1.2, hz("C5"), SOFT, level=0.4, attack=0.05, decay=1.2, glide=1.5)
    c.notes(0.9, 0.25, ["G5", "C6", "E6"], 1.7, BELL, level=0.35, decay=1.8)
    return c


def orbit_failed():
    c = Clip(1.5)
    c.tone(0.0, 1.5, hz("G5"), SOFT, level=0.5, attack=0.03, decay=2.0, glide=0.66)
    return c


def prism_success():
    c = Clip(8.1)
    chords = [["C5", "E5", "G5"], ["A4", "C5", "E5"], ["F4", "A4", "C5"], ["G4", "B4", "D5"], ["C5", "E5", "G5", "C6"]]
    for index, chord in enumerate(chords):
        start = index * 1.3
        c.notes(start, 0.09, chord, 2.6 if index < 4 else 3.0, BELL, level=0.28, decay=1.3)
        c.tone(start, 1.3, hz(chord[0]) / 2, PAD, level=0.18, attack=0.2, decay=1.0)
    return c


def prism_failed():
    c = Clip(2.6)
    c.notes(0.0, 0.3, ["E5", "C5", "A4", "F4"], 1.6, BELL, level=0.35, decay=2.0)
    return c


def signal_success():
    c = Clip(1.7)
    c.tone(0.0, 0.18, hz("A5"), SOFT, level=0.5, decay=1.0)
    c.tone(0.25, 1.2, hz("E6"), SOFT, level=0.5, decay=2.5)
    return c


def signal_failed():
    c = Clip(1.5)
    c.tone(0.0, 0.25, hz("E4"), BUZZ, level=0.4, decay=1.0)
    c.tone(0.35, 0.25, hz("E4"), BUZZ, level=0.4, decay=1.0)
    c.tone(0.7, 0.8, hz("C4"), BUZZ, level=0.4, decay=2.5)
    return c


def warp_success():
    c = Clip(2.1)
    c.tone(0.0, 0.6, hz("C4"), SOFT, level=0.45, attack=0.02, decay=0.5, glide=4.0)
    c.tone(0.55, 1.5, hz("C6"), GLASS, level=0.4, decay=2.4)
    return c


def warp_failed():
    c = Clip(0.55)
    c.tone(0.0, 0.55, hz("C6"), SOFT, level=0.5, attack=0.005, decay=3.0, glide=0.25)
    return c


def serene_success():
    c = Clip(1.2)
    c.notes(0.0, 0.05, ["D5", "F#5", "A5"], 1.15, SOFT, level=0.35, attack=0.04, decay=2.6)
    return c


def serene_failed():
    c = Clip(1.3)
    c.notes(0.0, 0.2, ["A4", "F4"], 1.1, SOFT, level=0.4, attack=0.04, decay=2.6)
    return c


def bamboo_success():
    c = Clip(1.4)
    c.notes(0.0, 0.11, ["D5", "E5", "G5", "A5", "D6"], 0.6, WOOD, level=0.45, attack=0.002, decay=7.0)
    return c


def bamboo_failed():
    c = Clip(1.5)
    c.notes(0.0, 0.18, ["A5", "G5", "E5", "D5"], 0.7, WOOD, level=0.45, attack=0.002, decay=6.0)
    return c


CLIPS = {
    "spring-success": spring_success, "spring-failed": spring_failed,
    "glimmer-success": glimmer_success, "glimmer-failed": glimmer_failed,
    "resonance-failed": resonance_failed,
    "crystal-success": crystal_success, "crystal-failed": crystal_failed,
    "aether-success": aether_success, "aether-failed": aether_failed,
    "pulse-success": pulse_success, "pulse-failed": pulse_failed,
    "orbit-success": orbit_success, "orbit-failed": orbit_failed,
    "prism-success": prism_success, "prism-failed": prism_failed,
    "signal-success": signal_success, "signal-failed": signal_failed,
    "warp-success": warp_success, "warp-failed": warp_failed,
    "serene-success": serene_success, "serene-failed": serene_failed,
    "bamboo-success": bamboo_success, "bamboo-failed": bamboo_failed,
}


def encode(name, clip, folder):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, name + ".wav")
        with wave.open(source, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(clip.pcm())
        target = os.path.join(folder, name + ".mp3")
        subprocess.run(["lame", "--quiet", "--cbr", "-b", str(BITRATE_KBPS), "-m", "m", "--resample", "44.1",
                        "--noreplaygain", source, target], check=True)


def main():
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else OUT)
    os.makedirs(folder, exist_ok=True)
    for name, make in CLIPS.items():
        encode(name, make(), folder)
        print(name)


if __name__ == "__main__":
    main()
