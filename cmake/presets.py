#!/usr/bin/env python3
"""Writes CMakePresets.json: the configure presets below, and for each leg its build preset,
test preset and workflow, which CMake 3.25 makes separate objects naming the same preset.

    cmake/presets.py           rewrite CMakePresets.json
    cmake/presets.py --check   exit 1 when CMakePresets.json is not what this writes (.ci/lint)

Every preset inherits the shared bases: configure `base` (a build-<name>/ folder,
RelWithDebInfo, compile commands), build `base` (the job count), test `base` (output on
failure), `leg` (the legs that run one label's tests) or `emulated` (the cross legs).
"""
import json
import pathlib
import sys

PRESETS = pathlib.Path(__file__).resolve().parent.parent / "CMakePresets.json"

# Each configure preset: its name, what it inherits, its display name (None: hidden) and
# the other fields. The first two are the shared bases.
CONFIGURE = [
    ("base", [], None, {
        "binaryDir": "${sourceDir}/build-${presetName}",
        "cacheVariables": {"CMAKE_BUILD_TYPE": "RelWithDebInfo",
                           "CMAKE_EXPORT_COMPILE_COMMANDS": "ON"}}),
    ("werror", ["base"], None, {"cacheVariables": {"SECUREBLOCKS_WARNINGS_AS_ERRORS": "ON"}}),
    ("default", ["base"], "GCC (or the system compiler), optimised with debug information", {
        "binaryDir": "${sourceDir}/build",
        "cacheVariables": {"SECUREBLOCKS_BUILD_TESTS": "ON"}}),
    ("run", ["default"], "The runner alone (needs only a compiler and CMake)", {
        "cacheVariables": {"SECUREBLOCKS_BUILD_TESTS": "OFF"}}),
    ("asan", ["base"], "AddressSanitizer and UndefinedBehaviorSanitizer", {
        "cacheVariables": {
            "CMAKE_BUILD_TYPE": "Debug",
            "CMAKE_CXX_FLAGS": "-fsanitize=address,undefined -fno-sanitize-recover=all "
                               "-fno-omit-frame-pointer",
            "CMAKE_EXE_LINKER_FLAGS": "-fsanitize=address,undefined"}}),
    ("clang", ["werror"], "Clang with warnings as errors", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "clang++"}}),
    ("gcc-werror", ["werror"], "GCC with warnings as errors", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "g++"}}),
    ("tsan", ["base"], "ThreadSanitizer (Clang): the tests labelled tsan", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "clang++",
                           "CMAKE_CXX_FLAGS": "-fsanitize=thread",
                           "CMAKE_EXE_LINKER_FLAGS": "-fsanitize=thread"}}),
    ("opt", ["base"], None, {"cacheVariables": {"CMAKE_BUILD_TYPE": "Release"}}),
    ("opt-O2", ["opt"], None, {"cacheVariables": {"CMAKE_CXX_FLAGS_RELEASE": "-O2 -DNDEBUG"}}),
    ("opt-O3-lto", ["opt"], None, {
        "cacheVariables": {"CMAKE_CXX_FLAGS_RELEASE": "-O3 -DNDEBUG",
                           "CMAKE_INTERPROCEDURAL_OPTIMIZATION": "ON"}}),
    ("opt-gcc-O2", ["opt-O2"], "Optimised wipes: GCC -O2", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "g++"}}),
    ("opt-gcc-O3-lto", ["opt-O3-lto"], "Optimised wipes: GCC -O3, link-time optimisation", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "g++"}}),
    ("opt-clang-O2", ["opt-O2"], "Optimised wipes: Clang -O2", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "clang++"}}),
    ("opt-clang-O3-lto", ["opt-O3-lto"],
     "Optimised wipes: Clang -O3, link-time optimisation (lld)", {
        "cacheVariables": {"CMAKE_CXX_COMPILER": "clang++",
                           "CMAKE_EXE_LINKER_FLAGS": "-fuse-ld=lld",
                           "CMAKE_SHARED_LINKER_FLAGS": "-fuse-ld=lld"}}),
    ("bench", ["base"], "Benchmarks (Release, with the peer libraries that are installed)", {
        "cacheVariables": {"CMAKE_BUILD_TYPE": "Release",
                           "SECUREBLOCKS_BUILD_BENCHMARKS": "ON",
                           "SECUREBLOCKS_BUILD_TESTS": "OFF"}}),
    ("fuzz", ["base"],
     "libFuzzer targets: Clang, AddressSanitizer and UndefinedBehaviorSanitizer", {
        "cacheVariables": {
            "CMAKE_CXX_COMPILER": "clang++",
            "CMAKE_CXX_FLAGS": "-fsanitize=address,undefined,fuzzer-no-link "
                               "-fno-sanitize-recover=all -fno-omit-frame-pointer",
            "CMAKE_EXE_LINKER_FLAGS": "-fsanitize=address,undefined",
            "SECUREBLOCKS_BUILD_FUZZERS": "ON",
            "SECUREBLOCKS_BUILD_TESTS": "OFF"}}),
    ("s390x", ["base"], "IBM Z s390x (big-endian), static, run under qemu-s390x", {
        "toolchainFile": "${sourceDir}/cmake/toolchains/s390x-linux-gnu.cmake"}),
    ("aarch64", ["base"], "64-bit Arm Linux, static, run under qemu-aarch64 -cpu max", {
        "toolchainFile": "${sourceDir}/cmake/toolchains/aarch64-linux-gnu.cmake"}),
    ("i686", ["base"], "32-bit x86 Linux, static, run directly", {
        "toolchainFile": "${sourceDir}/cmake/toolchains/i686-linux-gnu.cmake"}),
    ("mingw", ["base"], "64-bit Windows (MinGW-w64, posix threads), static, run under wine", {
        "toolchainFile": "${sourceDir}/cmake/toolchains/x86_64-w64-mingw32.cmake"}),
    ("twofish-constant", ["werror"],
     "Twofish's constant-time forms by default (SECUREBLOCKS_TWOFISH_TIMING=constant)", {
        "cacheVariables": {"SECUREBLOCKS_TWOFISH_TIMING": "constant"}}),
]

# The hidden test presets the legs inherit.
TEST_BASES = [
    {"name": "base", "hidden": True, "output": {"outputOnFailure": True},
     "execution": {"jobs": 4}},
    {"name": "leg", "hidden": True, "inherits": "base",
     "execution": {"jobs": 4, "noTestsAction": "error"}},
    {"name": "emulated", "hidden": True, "inherits": "base",
     "execution": {"jobs": 4, "timeout": 120}},
]


def label(name):
    return {"filter": {"include": {"label": name}}}


# Each leg, once: its workflow's name, its configure preset, the targets its build preset
# builds (all: []), and its test preset's base and other fields (no test step: None).
LEGS = [
    ("run", "run", ["secureblocks_run"], None),
    ("test", "default", [], ("base", {})),
    ("asan", "asan", [], ("base", {})),
    ("clang", "clang", [], ("base", {})),
    ("gcc-werror", "gcc-werror", [], ("base", {})),
    ("tsan", "tsan", ["secureblocks_tsan_tests"],
     ("leg", {**label("tsan"), "environment": {"TSAN_OPTIONS": "halt_on_error=1"}})),
] + [
    (name, name, ["secureblocks_optimised_wipe_tests"], ("leg", label("optimised-wipe")))
    for name in ("opt-gcc-O2", "opt-gcc-O3-lto", "opt-clang-O2", "opt-clang-O3-lto")
] + [
    ("bench", "bench", [], None),
    (None, "fuzz", ["secureblocks_fuzzers"], None),  # built and run by .ci/fuzz
] + [(name, name, [], ("emulated", {})) for name in ("s390x", "aarch64", "i686", "mingw")] + [
    ("twofish-constant", "twofish-constant", [], ("base", {})),
]


def presets():
    configure = []
    for name, inherits, display, fields in CONFIGURE:
        preset = {"name": name}
        if display is None:
            preset["hidden"] = True
        if inherits:
            preset["inherits"] = inherits[0] if len(inherits) == 1 else inherits
        if display is not None:
            preset["displayName"] = display
        configure.append({**preset, **fields})

    build = [{"name": "base", "hidden": True, "jobs": 4}]
    test = list(TEST_BASES)
    workflows = []
    for workflow, name, targets, testing in LEGS:
        build.append({"name": name, "inherits": "base", "configurePreset": name,
                      **({"targets": targets} if targets else {})})
        steps = [{"type": "configure", "name": name}, {"type": "build", "name": name}]
        if testing is not None:
            base, fields = testing
            test.append({"name": name, "inherits": base, "configurePreset": name, **fields})
            steps.append({"type": "test", "name": name})
        if workflow is not None:
            workflows.append({"name": workflow, "steps": steps})

    return {
        "version": 6,
        "cmakeMinimumRequired": {"major": 3, "minor": 25, "patch": 0},
        "vendor": {"secureblocks": {"generatedBy": "cmake/presets.py: edit it, not this file"}},
        "configurePresets": configure,
        "buildPresets": build,
        "testPresets": test,
        "workflowPresets": workflows,
    }


def dump(value, indent=0, column=0):
    """JSON indented by two spaces, each value that fits in 100 columns (from `column`, where
    it starts) on one line; the whole document is never one line."""
    flat = json.dumps(value, separators=(", ", ": "))
    if indent and column + len(flat) <= 100 or not isinstance(value, (dict, list)) or not value:
        return flat
    inner = " " * (indent + 2)
    if isinstance(value, dict):
        items = []
        for key, item in value.items():
            head = f"{inner}{json.dumps(key)}: "
            items.append(head + dump(item, indent + 2, len(head)))
        return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"
    items = [inner + dump(item, indent + 2, len(inner)) for item in value]
    return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"


def main():
    text = dump(presets()) + "\n"
    if sys.argv[1:] == ["--check"]:
        if PRESETS.read_text() != text:
            sys.exit("CMakePresets.json is not what cmake/presets.py writes: run cmake/presets.py")
        print("CMakePresets.json: as cmake/presets.py writes it")
    elif sys.argv[1:]:
        sys.exit(__doc__)
    else:
        PRESETS.write_text(text)


if __name__ == "__main__":
    main()
