#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small input in the layout that its target decodes (see the comment at the top
of each fuzz_*.cpp). Run it from anywhere; it rewrites the seeds it knows and leaves other
files alone.
"""
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as seed:
        seed.write(data)


# fuzz_sha256: [k][k split lengths][message]
def sha(pattern, message):
    return bytes([len(pattern)]) + bytes(pattern) + message


ABC56 = b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
write("fuzz_sha256", "empty", sha([], b""))
write("fuzz_sha256", "abc_one_call", sha([], b"abc"))
write("fuzz_sha256", "56_bytes_split", sha([1, 0, 60], ABC56))
write("fuzz_sha256", "55_bytes_by_5", sha([5], b"a" * 55))
write("fuzz_sha256", "64_bytes_one_call", sha([], bytes(range(64))))
# A call that tops up a partial block and then carries whole blocks (0x90 = 8 * 16 = 128).
write("fuzz_sha256", "200_bytes_3_then_128", sha([3, 0x90], bytes(i * 7 % 256 for i in range(200))))
write("fuzz_sha256", "empty_pieces", sha([0, 0, 1], b"xyz" * 30))
# 119 bytes: the padding's length field no longer fits the last block (119 % 64 = 55 fits,
# 120 % 64 = 56 does not); whole-block pieces after a partial one (0x88 = 8 * 8 = 64).
write("fuzz_sha256", "119_bytes_block_then_rest", sha([0x88, 55], bytes(range(119))))
write("fuzz_sha256", "120_bytes_by_7", sha([7], bytes(range(120, 0, -1))))

# fuzz_twofish: [selector: length index + 3 * overlap + 48 * form][key][blocks]; the forms are
# 0 tables, 1 constant-time portable, 2 constant-time AVX2, 3 constant-time AVX-512,
# 4 constant-time AVX2 with GFNI.
def twofish(length_index, overlap, key, blocks, form=0):
    return bytes([length_index + 3 * overlap + 48 * form]) + key + blocks


write("fuzz_twofish", "key16_vector",
      twofish(0, 0, bytes.fromhex("9F589F5CF6122C32B6BFEC2F2AE8C35A"),
              bytes.fromhex("D491DB16E7B1C39E86CB086B789F5419")))
write("fuzz_twofish", "key24_zero_block_overlap5",
      twofish(1, 5, bytes.fromhex("0123456789ABCDEFFEDCBA98765432100011223344556677"),
              bytes(16)))
write("fuzz_twofish", "key32_two_blocks_overlap15",
      twofish(2, 15, bytes(range(32)), bytes(range(255, 223, -1))))
write("fuzz_twofish", "key16_zero", twofish(0, 1, bytes(16), b""))
write("fuzz_twofish", "key24_in_place_three_blocks",
      twofish(1, 0, bytes(range(24, 0, -1)), bytes(range(48))))
write("fuzz_twofish", "key32_in_place", twofish(2, 0, bytes(32), bytes(range(16))))
for form, name in ((1, "portable"), (2, "avx2"), (3, "avx512"), (4, "avx2_gfni")):
    write("fuzz_twofish", f"key16_vector_{name}",
          twofish(0, 0, bytes.fromhex("9F589F5CF6122C32B6BFEC2F2AE8C35A"),
                  bytes.fromhex("D491DB16E7B1C39E86CB086B789F5419"), form))
    write("fuzz_twofish", f"key24_overlap7_{name}",
          twofish(1, 7, bytes(range(100, 124)), bytes(range(64)), form))
    write("fuzz_twofish", f"key32_overlap15_{name}",
          twofish(2, 15, bytes(range(32)), bytes(range(255, 207, -1)), form))

# fuzz_mystring: operations [opcode][slots a | b << 2 | target << 4][operands...], the opcodes
# named as in mystring_operations.def, which the target includes too.
with open(os.path.join(HERE, "mystring_operations.def")) as table:
    OPCODES = {name: code for code, name in
               enumerate(re.findall(r"^OPERATION\((\w+)\)", table.read(), re.MULTILINE))}


def op(name, a=0, b=0, target=0, *operands):
    return bytes([OPCODES[name], a | b << 2 | target << 4]) + b"".join(operands)


def text(value):
    return bytes([len(value)]) + value


def byte(value):
    return bytes([value & 0xFF])


write("fuzz_mystring", "empty", b"")
write("fuzz_mystring", "share_then_wipe",
      op("ConstructFromText", 0, 0, 0, text(b"Hello World")) + op("CopyConstruct", 0, 0, 1)
      + op("ConstructFromConversion", 1, 0, 2) + op("AssignSecure", 3, 0) + op("Wipe", 1)
      + op("FindCharBeforeNul", 1, 0, 0, b"o") + op("Compare", 0, 1, 0, text(b"Hello World"))
      + op("SetAt", 2, 0, 0, byte(4), b"0") + op("AppendChar", 3, 0, 0, b"!"))
write("fuzz_mystring", "concatenations",
      op("ConstructFromText", 0, 0, 0, text(b"left"))
      + op("ConstructFromText", 0, 0, 1, text(b"right")) + op("ConcatSecureSecure", 0, 1, 2)
      + op("ConcatSecureChar", 0, 0, 3, b"c") + op("ConcatCharSecure", 1, 0, 3, b"c")
      + op("ConcatSecureText", 0, 0, 2, text(b" and "))
      + op("ConcatTextSecure", 1, 0, 2, text(b"up ")) + op("Construct", 0, 0, 1)
      + op("ConcatSecureSecure", 0, 1, 3))
write("fuzz_mystring", "edits_and_search",
      op("AssignText", 0, 0, 0, text(b" \t Mixed CASE text \r\n")) + op("CopyConstruct", 0, 0, 1)
      + op("TrimLeft", 0) + op("TrimRight", 0) + op("MakeLower", 0)
      + op("FindCharacter", 0, 0, 0, b"e") + op("FindText", 0, 0, 0, text(b"text"))
      + op("FindText", 0, 0, 0, text(b"")) + op("FindCharBeforeNul", 0, 0, 0, b"\0")
      + op("Compare", 0, 1))
write("fuzz_mystring", "substrings_clamped",
      op("ConstructFromPrefix", 0, 0, 0, text(b"0123456789abcdef"), byte(12))
      + op("Mid", 0, 0, 0, byte(3), byte(4)) + op("Mid", 0, 0, 0, byte(-2), byte(0x7f))
      + op("Mid", 0, 0, 0, byte(40), byte(1)) + op("Mid", 0, 0, 0, byte(0x7f), byte(0x7f))
      + op("Left", 0, 0, 0, byte(0x80)) + op("Left", 0, 0, 0, byte(100))
      + op("Right", 0, 0, 0, byte(5)) + op("Right", 0, 0, 0, byte(0x7f)))
write("fuzz_mystring", "self_operands",
      op("ConstructFromText", 0, 0, 0, text(b"abc")) + op("AppendSecure", 0, 0)
      + op("AppendOwnText", 0, 0) + op("AssignSecure", 0, 0) + op("AssignOwnText", 0, 0)
      + op("Wipe", 0) + op("AppendChar", 0, 0, 0, b"z") + op("AppendOwnText", 1, 0)
      + op("AssignChar", 0, 0, 0, b"Q") + op("ConcatSecureSecure", 0, 0, 0))

# Trims that drop every character: the terminator must move to the front, in a shared string
# and in a private one.
write("fuzz_mystring", "all_blank_trims",
      op("AssignText", 0, 0, 0, text(b"      ")) + op("CopyConstruct", 0, 0, 1) + op("TrimLeft", 0)
      + op("Compare", 0, 2, 0, text(b"")) + op("TrimRight", 1)
      + op("AssignText", 2, 0, 0, text(b" \t\r\n\v\f ")) + op("TrimRight", 2) + op("TrimLeft", 2)
      + op("AssignText", 3, 0, 0, text(b"  x  ")) + op("TrimRight", 3) + op("TrimLeft", 3)
      + op("AppendText", 0, 0, 0, text(b"again")) + op("AppendChar", 2, 0, 0, b" ")
      + op("TrimLeft", 2))
# A wiped string keeps its length in NULs: search finds nothing, growth keeps the NULs, and a
# sharing copy keeps its characters.
write("fuzz_mystring", "wipe_then_grow",
      op("ConstructFromText", 0, 0, 0, text(b"secret key")) + op("CopyConstruct", 0, 0, 1)
      + op("Wipe", 0) + op("FindCharBeforeNul", 0, 0, 0, b"s") + op("FindCharacter", 0, 0, 0, b"\0")
      + op("AppendText", 0, 0, 0, text(b"tail")) + op("ConcatSecureSecure", 0, 1, 2)
      + op("Compare", 0, 1, 0, text(b"")) + op("Mid", 0, 0, 0, byte(8), byte(4))
      + op("AssignOwnText", 3, 0) + op("Wipe", 1))
# Edits of one of two strings that share a buffer never show in the other.
write("fuzz_mystring", "share_then_edit",
      op("ConstructFromText", 0, 0, 0, text(b"  Shared TEXT  ")) + op("CopyConstruct", 0, 0, 1)
      + op("AssignSecure", 2, 0) + op("SetAt", 0, 0, 0, byte(3), b"#") + op("MakeLower", 1)
      + op("TrimRight", 2) + op("TrimLeft", 2) + op("ConstructFromConversion", 2, 0, 3)
      + op("AssignChar", 3, 0, 0, b"q") + op("AppendSecure", 1, 2))
