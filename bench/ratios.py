#!/usr/bin/env python3
"""Runs the benchmark binary and prints, for every operation, each implementation's median
bytes per second and its ratio to the fastest peer (ours / fastest peer: above 1 is faster).

usage: bench/ratios.py [path/to/secureblocks_bench] [--repetitions N]

Prints the table the README shows. The portable SHA-256 compression is compared in a second
run in which OpenSSL's SHA-extension code is switched off (OPENSSL_ia32cap), as the peer it
must be measured against. With --repetitions 1 the figures are single runs, not medians.
"""
import argparse
import json
import os
import re
import subprocess
import sys
from collections import defaultdict


def run(binary, repetitions, name_filter, env=None):
    command = [binary, f"--benchmark_filter={name_filter}",
               f"--benchmark_repetitions={repetitions}", "--benchmark_min_time=0.1",
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]
    result = subprocess.run(command, check=True, capture_output=True, text=True,
                            env=dict(os.environ, **(env or {})))
    return json.loads(result.stdout)


def medians(report):
    """{(operation, argument): {implementation: bytes per second}}: the median rows of repeated
    runs, or the runs themselves when each benchmark ran once (no aggregates then)."""
    rows = report["benchmarks"]
    aggregated = any(row.get("run_type") == "aggregate" for row in rows)
    table = defaultdict(dict)
    for row in rows:
        if aggregated and row.get("aggregate_name") != "median":
            continue
        if row.get("error_occurred"):
            continue
        name = row["run_name"]
        match = re.fullmatch(r"BM_(\w+?)_(Ours\w*|[A-Z][A-Za-z0-9]*)/(\d+)", name)
        if match:
            operation, implementation, argument = match.groups()
        elif name.startswith(("BM_WipeMemory/", "BM_NinetyMemsets/")):
            implementation, argument = name[3:].split("/")
            operation = "Wipe"
            implementation = "Ours" if implementation == "WipeMemory" else "NinetyMemsets"
        else:
            continue
        table[(operation, int(argument))][implementation] = row.get("bytes_per_second", 0.0)
    return table


# The rows of the table, in its order: (operation, our implementation, label, unit of the size,
# whether bytes per second mean anything to a reader). A key schedule's bytes are key bytes,
# so those rows give the ratio only.
ROWS = [
    ("Sha256", "Ours_ShaExtensions", "SHA-256 (SHA extensions)", "bytes", True),
    ("Sha256", "Ours_Portable", "SHA-256 (portable)", "bytes", True),
    ("TwofishEncrypt", "Ours", "Twofish encrypt, one block", "key", True),
    ("TwofishDecrypt", "Ours", "Twofish decrypt, one block", "key", True),
    ("TwofishScheduleOnly", "Ours", "Twofish key schedule alone", "key", False),
    ("TwofishKeySchedule", "Ours", "`TwoFish` constructed and destroyed", "key", False),
    ("Wipe", "Ours", "`WipeMemory`", "bytes", True),
]
PEERS = {"OpenSSL": "OpenSSL", "Nettle": "nettle", "Gcrypt": "libgcrypt", "Botan": "Botan",
         "NinetyMemsets": "90 `memset`s"}


def size(argument, unit):
    if unit == "key":
        return f"{argument}-byte key"
    for factor, suffix in ((1 << 20, "MiB"), (1 << 10, "KiB")):
        if argument >= factor and argument % factor == 0:
            return f"{argument // factor} {suffix}"
    return f"{argument} B"


def print_table(everything, portable):
    """One table, as the README shows it. `portable` holds the runs of the portable SHA-256
    against OpenSSL without its SHA-extension code."""
    print("| operation | size | ours MB/s | fastest peer | peer MB/s | ratio |")
    print("|---|---|---|---|---|---|")
    for operation, ours, label, unit, show_rates in ROWS:
        source = portable if ours == "Ours_Portable" else everything
        for (row_operation, argument), rates in sorted(source.items()):
            if row_operation != operation or not rates.get(ours):
                continue
            peers = {k: v for k, v in rates.items() if k in PEERS and v > 0}
            if not peers:
                continue
            best = max(peers, key=peers.get)
            peer = "OpenSSL without SHA ext." if source is portable else PEERS[best]
            ratio = rates[ours] / peers[best]
            ours_rate = f"{rates[ours] / 1e6:.0f}" if show_rates else ""
            peer_rate = f"{peers[best] / 1e6:.0f}" if show_rates else ""
            print(f"| {label} | {size(argument, unit)} | {ours_rate} | {peer} | {peer_rate} | "
                  f"{ratio:.2f} |")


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

    everything = medians(run(args.binary, args.repetitions, "Sha256|Twofish|Wipe|Memsets"))
    portable = medians(run(args.binary, args.repetitions, "Sha256_(OpenSSL|Ours_Portable)",
                           env={"OPENSSL_ia32cap": ":~0x20000000"}))
    if args.repetitions == 1:
        print("One run of each benchmark: single figures, not medians, and noisy.\n")
    print_table(everything, portable)
    return 0


if __name__ == "__main__":
    sys.exit(main())
