#!/usr/bin/env python3
"""Runs each player on each module, interleaved, pinned to one core; prints the table.

Each run is one whole process measured by run_timed (wait4): CPU seconds are user + sys
of the process, peak RSS is its ru_maxrss.  Audio seconds come from the data chunk of the WAV the
run wrote, so every player is credited with exactly the audio it produced.  The figure per
player and module is the median over the rounds (the minimum is shown beside it).
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys

BYTES_PER_SECOND = 44100 * 2 * 2  # 16-bit stereo at 44100 Hz


def commands(render, module, out):
    # sonovar under each rule set, to the song's end (order 255 is never reached); the ft2
    # rules once more with the 16-tap sinc, against openmpt123's default 8-tap filter.
    openmpt = ["openmpt123", "-q", "--batch", "--samplerate", "44100", "--no-float",
               "--dither", "0", "--force", "--ctl", "play.at_end=stop", "-o", out]
    return {
        "sonovar compact": [render, "--rules", "compact", "--quiet", "--order", "255", module, out],
        "sonovar ft2": [render, "--rules", "ft2", "--quiet", "--order", "255", module, out],
        "sonovar st3": [render, "--rules", "st3", "--quiet", "--order", "255", module, out],
        "sonovar protracker": [render, "--rules", "protracker", "--quiet", "--order", "255",
                               module, out],
        "sonovar it": [render, "--rules", "it", "--quiet", "--order", "255", module, out],
        "sonovar ft2 sinc": [render, "--rules", "ft2", "--interpolation", "sinc", "--quiet",
                             "--order", "255", module, out],
        "openmpt123": openmpt[:5] + ["--filter", "2"] + openmpt[5:] + [module],
        "openmpt123 8-tap": openmpt[:5] + ["--filter", "8"] + openmpt[5:] + [module],
        "xmp": ["xmp", "-q", "--nocmd", "--norc", "-d", "wav", "-o", out, "-f", "44100",
                "-b", "16", "-i", "linear", module],
    }


def wav_seconds(path):
    """Audio seconds in the WAV's data chunk (or the rest of the file, if it overruns)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise RuntimeError(f"{path}: not a WAV file")
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            return min(size, len(data) - at - 8) / BYTES_PER_SECOND
        at += 8 + size + (size & 1)
    raise RuntimeError(f"{path}: no data chunk")


def run_once(run_timed, argv, core, out):
    if os.path.exists(out):
        os.unlink(out)  # every run writes a fresh file: no run pays for another's pages
    done = subprocess.run([run_timed, str(core)] + argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed (status {done.returncode})")
    user, system, rss_kib = done.stdout.split()
    return float(user) + float(system), int(rss_kib), wav_seconds(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--work", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args()

    # Each module by the rule sets of its format: an XM by compact and ft2 (and ft2 with the
    # sinc), a MOD by protracker, an S3M by st3, an IT by it.
    def players_of(module):
        if module.lower().endswith(".mod"):
            return ["sonovar protracker", "openmpt123", "openmpt123 8-tap", "xmp"]
        if module.lower().endswith(".s3m"):
            return ["sonovar st3", "openmpt123", "xmp"]
        if module.lower().endswith(".it"):
            return ["sonovar it", "openmpt123", "openmpt123 8-tap", "xmp"]
        return xm_players
    xm_players = ["sonovar compact", "sonovar ft2", "sonovar ft2 sinc", "openmpt123",
                  "openmpt123 8-tap", "xmp"]
    # A build without the FastTracker 2 rules has only the compact row.
    probe = subprocess.run([os.path.join(args.bin, "sonovar-render"), "--rules", "ft2", "--quiet",
                            "--blocks", "1", args.modules[0], "-"], capture_output=True)
    if probe.returncode != 0:
        print("this build has no ft2 rules: their rows are left out", file=sys.stderr)
        xm_players.remove("sonovar ft2")
        xm_players.remove("sonovar ft2 sinc")
    results = {}  # (module, player) -> list of (cpu, rss, audio)
    for round_index in range(args.rounds):
        for module in args.modules:
            for player in players_of(module):
                out = os.path.join(args.work, f"{player.replace(' ', '_')}.wav")
                argv = commands(os.path.join(args.bin, "sonovar-render"), module, out)[player]
                run = run_once(os.path.join(args.bin, "run_timed"), argv, args.core, out)
                results.setdefault((module, player), []).append(run)
        print(f"round {round_index + 1}/{args.rounds} done", file=sys.stderr)

    print(f"core {args.core}, {args.rounds} rounds interleaved; x realtime = audio s / CPU s "
          f"(user+sys), median (min CPU in brackets)")
    print()
    print("| module | player | audio s | CPU s | x realtime | peak RSS MiB |")
    print("|---|---|---|---|---|---|")
    speed = {}
    for module in args.modules:
        name = os.path.basename(module)  # dense8.xm and dense8.mod apart
        for player in players_of(module):
            runs = results[(module, player)]
            cpu = statistics.median(r[0] for r in runs)
            best = min(r[0] for r in runs)
            audio = runs[0][2]
            rss = max(r[1] for r in runs) / 1024.0
            speed[(name, player)] = audio / cpu
            print(f"| {name} | {player} | {audio:.2f} | {cpu:.3f} ({best:.3f}) | "
                  f"{audio / cpu:.0f}x | {rss:.1f} |")
    print()
    print("| module | rules | vs openmpt123 | vs xmp | vs the faster peer |")
    print("|---|---|---|---|---|")
    for module in args.modules:
        name = os.path.basename(module)  # dense8.xm and dense8.mod apart
        for player in [p for p in players_of(module)
                       if p.startswith("sonovar") and not p.endswith("sinc")]:
            own = speed[(name, player)]
            a, b = speed[(name, "openmpt123")], speed[(name, "xmp")]
            rules = player.split()[1]
            print(f"| {name} | {rules} | {own / a:.2f}x | {own / b:.2f}x | "
                  f"{own / max(a, b):.2f}x |")
    sinc_modules = [m for m in args.modules if "sonovar ft2 sinc" in players_of(m)]
    if sinc_modules:
        print()
        print("| module | ft2 rules, 16-tap sinc, vs openmpt123's default 8-tap filter |")
        print("|---|---|")
        for module in sinc_modules:
            name = os.path.basename(module)  # dense8.xm and dense8.mod apart
            ratio = speed[(name, "sonovar ft2 sinc")] / speed[(name, "openmpt123 8-tap")]
            print(f"| {name} | {ratio:.2f}x |")


if __name__ == "__main__":
    main()
