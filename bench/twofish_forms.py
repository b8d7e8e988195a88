#!/usr/bin/env python3
"""Runs the Twofish benchmarks of every form this CPU runs (the Ours_<form> rows) and prints
each one's fastest and median repetition with its ratio to the table form's, key length by
key length (above 1: faster than the table form).

usage: bench/twofish_forms.py [path/to/secureblocks_bench] [--repetitions N] [--cpu C]
                              [--filter OPERATIONS] [--forms FORMS]

The repetitions are interleaved at random, and the fastest of them is the figure to compare:
on a shared machine the neighbours' load slows some repetitions by up to a third, and more
so for the constant-time forms, which keep the vector ports busy, than for the table form.
The benchmark is pinned to one CPU (taskset) where taskset is installed.
"""
import argparse
import json
import re
import shutil
import subprocess
import sys
from collections import defaultdict

NAME = re.compile(r"BM_Twofish(\w+)_Ours_(\w+)/(\d+)$")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default="build-bench/bench/secureblocks_bench")
    parser.add_argument("--repetitions", type=int, default=25)
    parser.add_argument("--cpu", default="3", help="the CPU to pin the run to")
    parser.add_argument("--filter", default="Encrypt|Decrypt|ScheduleOnly|Lifetime",
                        help="the operations, as a regular expression")
    parser.add_argument("--forms", default="[A-Za-z0-9]+",
                        help="the forms (Tables, ConstantAvx512, ...), as a regular expression")
    args = parser.parse_args()

    command = [args.binary, f"--benchmark_filter=Twofish({args.filter})_Ours_({args.forms})/",
               "--benchmark_min_time=0.05", f"--benchmark_repetitions={args.repetitions}",
               "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"]
    if shutil.which("taskset"):
        command = ["taskset", "-c", args.cpu] + command
    run = subprocess.run(command, capture_output=True, text=True, check=True)

    times = defaultdict(list)  # (operation, form, argument) -> nanoseconds
    for row in json.loads(run.stdout)["benchmarks"]:
        match = NAME.match(row.get("run_name", ""))
        if row.get("run_type") == "iteration" and match and "error_occurred" not in row:
            times[match.groups()].append(row["real_time"])

    print(f"{'operation':<14} {'arg':>4} {'form':<18} {'fastest':>11} {'median':>11}"
          f" {'ratio':>7} {'median ratio':>12}")
    for (operation, form, argument) in sorted(times, key=lambda k: (k[0], int(k[2]), k[1])):
        values = sorted(times[(operation, form, argument)])
        fastest, median = values[0], values[len(values) // 2]
        ratio = median_ratio = ""
        tables = sorted(times.get((operation, "Tables", argument), []))
        if form != "Tables" and tables:
            ratio = f"{tables[0] / fastest:.3f}"
            median_ratio = f"{tables[len(tables) // 2] / median:.3f}"
        print(f"{operation:<14} {argument:>4} {form:<18} {fastest:>9.1f}ns {median:>9.1f}ns"
              f" {ratio:>7} {median_ratio:>12}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
