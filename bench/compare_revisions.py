#!/usr/bin/env python3
"""Times two builds' offline renderers against each other, run in turn, pinned to one core.

For each module and rule set the renderer of build A and of build B run alternately (A B A B
...), each a whole process measured by run_timed (wait4: user + sys CPU seconds); the figure
is the median of each build's runs and the median of the paired ratios A/B (their min and
max beside it), so that a drift of the machine's speed during the call moves both halves of
a pair alike.  The last column says whether both wrote the same bytes (where a change meant
to change the sound, they differ).  Run by bench/compare.sh --vs.
"""
import argparse
import filecmp
import os
import statistics

from compare import run_once


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--work", required=True)
    parser.add_argument("--run-timed", required=True)
    parser.add_argument("--rules", default="compact,ft2")
    parser.add_argument("render_a")
    parser.add_argument("render_b")
    parser.add_argument("modules", nargs="+")
    args = parser.parse_args()

    print(f"A: {args.render_a}")
    print(f"B: {args.render_b}")
    print(f"core {args.core}, {args.rounds} pairs each; CPU s = user + sys of the whole process, "
          f"medians; A/B the median of the paired ratios (min-max)")
    print()
    print("| module | rules | B CPU s | A CPU s | A / B | same bytes |")
    print("|---|---|---|---|---|---|")
    for module in args.modules:
        name = os.path.splitext(os.path.basename(module))[0]
        for rules in args.rules.split(","):
            outs = {side: os.path.join(args.work, f"{side}.wav") for side in "ab"}
            renders = {"a": args.render_a, "b": args.render_b}
            argv = {side: [renders[side], "--rules", rules, "--quiet", "--order", "255", module,
                           outs[side]] for side in "ab"}
            cpu = {"a": [], "b": []}
            for _ in range(args.rounds):
                for side in "ab":
                    cpu[side].append(run_once(args.run_timed, argv[side], args.core,
                                              outs[side])[0])
            same = "yes" if filecmp.cmp(outs["a"], outs["b"], shallow=False) else "no"
            ratios = [a / b for a, b in zip(cpu["a"], cpu["b"]) if b > 0]
            print(f"| {name} | {rules} | {statistics.median(cpu['b']):.3f} | "
                  f"{statistics.median(cpu['a']):.3f} | {statistics.median(ratios):.3f} "
                  f"({min(ratios):.3f}-{max(ratios):.3f}) | {same} |", flush=True)


if __name__ == "__main__":
    main()
