#!/usr/bin/env python3
"""Runs the benchmark binary and prints, for every operation, each implementation's median
bytes per second and its ratio to the fastest peer (ours / fastest peer: above 1 is faster).

usage: bench/ratios.py [path/to/secureblocks_bench] [--repetitions N]

The AVX2 and portable SHA-256 compressions are compared in a second run in which OpenSSL's
SHA-extension code is switched off (OPENSSL_ia32cap), as the peer they must be measured
against. The wipe's peers are the fastest plain forms of the same 90 fills (bench_wipe.cpp).
The small SHA-256 hashes are also held against their bound: the fastest peer's time plus
the two wipes that ours does and the peers do not (Final's 32 bytes of chaining words and
64-byte buffer) at the store limit, all from the same run.
Where an operation has a target ratio, the last column says whether it is met.
"""
import argparse
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

# (operation, implementation, size or None for every size): the ratio to reach.
TARGETS = [
    ("Wipe", "Ours", None, 0.85),
    ("WipeAtOffset44", "Ours", None, 0.85),
    ("Sha256", "Ours_ShaExtensions", 64, 0.60),
    ("Sha256", "Ours_ShaExtensions", 1024, 0.90),
    ("Sha256", "Ours_ShaExtensions", 16384, 0.95),
    ("Sha256", "Ours_ShaExtensions", 1048576, 0.95),
    ("Sha256", "Ours_Avx2", 16384, 0.95),
    ("Sha256", "Ours_Avx2", 1048576, 0.95),
    ("Sha256Bound", "Ours_ShaExtensions", 64, 0.90),
    ("Sha256Bound", "Ours_ShaExtensions", 1024, 0.90),
    ("TwofishEncrypt", "Ours", None, 1.00),
    ("TwofishScheduleOnly", "Ours", None, 1.00),
]


def target(operation, implementation, argument):
    for op, impl, size, ratio in TARGETS:
        if op == operation and impl == implementation and size in (None, argument):
            return ratio
    return None


def run(binary, repetitions, name_filter, env=None):
    command = [binary, f"--benchmark_filter={name_filter}",
               f"--benchmark_repetitions={repetitions}", "--benchmark_min_time=0.1",
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]
    result = subprocess.run(command, check=True, capture_output=True, text=True,
                            env=dict(os.environ, **(env or {})))
    return json.loads(result.stdout)


def medians(report):
    """{(operation, argument): {implementation: bytes per second}} from the median rows."""
    table = defaultdict(dict)
    # A single repetition has no aggregates: its one run stands for the median.
    single = not any("aggregate_name" in row for row in report["benchmarks"])
    for row in report["benchmarks"]:
        if row.get("aggregate_name", "median" if single else None) != "median":
            continue
        name = row["run_name"]
        match = re.fullmatch(r"BM_(\w+?)_(Ours\w*|[A-Z][A-Za-z0-9]*)/(\d+)", name)
        if not match:
            continue
        operation, implementation, argument = match.groups()
        table[(operation, int(argument))][implementation] = row.get("bytes_per_second", 0.0)
    return table


def print_table(title, table):
    print(f"\n{title}\n")
    print("| operation | size | ours | MB/s | fastest peer | MB/s | ratio | target |")
    print("|---|---|---|---|---|---|---|---|")
    for (operation, argument), rates in sorted(table.items()):
        peers = {k: v for k, v in rates.items() if not k.startswith("Ours")}
        if not peers:
            continue
        best_peer = max(peers, key=peers.get)
        for ours in sorted(k for k in rates if k.startswith("Ours")):
            ratio = rates[ours] / peers[best_peer] if peers[best_peer] else float("nan")
            goal = target(operation, ours, argument)
            verdict = "" if goal is None else f">= {goal:.2f} {'met' if ratio >= goal else 'NOT MET'}"
            print(f"| {operation} | {argument} | {ours} | {rates[ours] / 1e6:.0f} | "
                  f"{best_peer} | {peers[best_peer] / 1e6:.0f} | {ratio:.2f} | {verdict} |")


def print_bound(table, ours="Ours_ShaExtensions", sizes=(64, 1024)):
    """Ours against the fastest peer's time plus Final's two wipes by the fastest bare form."""
    def fastest_wipe_ns(length):
        rates = {k: v for k, v in table.get(("Wipe", length), {}).items()
                 if not k.startswith("Ours") and v}
        return length / max(rates.values()) * 1e9 if rates else None

    wipes = [fastest_wipe_ns(32), fastest_wipe_ns(64)]
    print("\nSHA-256 against its bound: the fastest peer plus Final's two wipes (32 B and 64 B) "
          "at the store limit\n")
    print("| size | ours | ns | fastest peer | ns | wipes ns | bound ns | ratio | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    for size in sizes:
        rates = table.get(("Sha256", size), {})
        peers = {k: v for k, v in rates.items() if not k.startswith("Ours") and v}
        if not rates.get(ours) or not peers or None in wipes:
            continue
        best_peer = max(peers, key=peers.get)
        ours_ns = size / rates[ours] * 1e9
        peer_ns = size / peers[best_peer] * 1e9
        bound_ns = peer_ns + sum(wipes)
        ratio = bound_ns / ours_ns
        goal = target("Sha256Bound", ours, size)
        verdict = "" if goal is None else f">= {goal:.2f} {'met' if ratio >= goal else 'NOT MET'}"
        print(f"| {size} | {ours} | {ours_ns:.0f} | {best_peer} | {peer_ns:.0f} | "
              f"{sum(wipes):.0f} | {bound_ns:.0f} | {ratio:.2f} | {verdict} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build-bench/bench/secureblocks_bench")
    parser.add_argument("--repetitions", type=int, default=10,
                        help="runs of each benchmark; the table gives their medians (default 10)")
    args = parser.parse_args()
    if args.repetitions < 1:
        parser.error("--repetitions must be 1 or more")
    if not os.access(args.binary, os.X_OK):
        parser.error(f"{args.binary} is not an executable: build it first "
                     "(cmake --workflow --preset bench)")
    if args.repetitions == 1:
        print("One run of each benchmark: single figures, not medians, and noisy.")

    everything = medians(run(args.binary, args.repetitions, "Sha256|Twofish|Wipe"))
    # The compressions for CPUs without SHA extensions do not compete at full speed.
    for key in everything:
        everything[key].pop("Ours_Portable", None)
        everything[key].pop("Ours_Avx2", None)
    print_table("All peers at full speed", everything)
    print_bound(everything)

    vector = medians(run(args.binary, args.repetitions, "Sha256_(OpenSSL|Ours_Portable|Ours_Avx2)",
                         env={"OPENSSL_ia32cap": ":~0x20000000"}))
    print_table("AVX2 and portable SHA-256 against OpenSSL without its SHA-extension code", vector)
    return 0


if __name__ == "__main__":
    sys.exit(main())
