#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small input in the layout that its target decodes (see the comment at the top
of each fuzz_*.cpp). Run it from anywhere; it rewrites the seeds it knows and leaves other
files alone.
"""
import os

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

# fuzz_twofish: [selector: length index + 3 * overlap][key][blocks]
def twofish(length_index, overlap, key, blocks):
    return bytes([length_index + 3 * overlap]) + key + blocks


write("fuzz_twofish", "key16_vector",
      twofish(0, 0, bytes.fromhex("9F589F5CF6122C32B6BFEC2F2AE8C35A"),
              bytes.fromhex("D491DB16E7B1C39E86CB086B789F5419")))
write("fuzz_twofish", "key24_zero_block_overlap5",
      twofish(1, 5, bytes.fromhex("0123456789ABCDEFFEDCBA98765432100011223344556677"),
              bytes(16)))
write("fuzz_twofish", "key32_two_blocks_overlap15",
      twofish(2, 15, bytes(range(32)), bytes(range(255, 223, -1))))
write("fuzz_twofish", "key16_zero", twofish(0, 1, bytes(16), b""))

# fuzz_mystring: operations [opcode][slots a | b << 2 | target << 4][operands...]
def op(code, a=0, b=0, target=0, *operands):
    return bytes([code, a | b << 2 | target << 4]) + b"".join(operands)


def text(value):
    return bytes([len(value)]) + value


def byte(value):
    return bytes([value & 0xFF])


write("fuzz_mystring", "empty", b"")
write("fuzz_mystring", "share_then_wipe",
      op(1, 0, 0, 0, text(b"Hello World")) + op(3, 0, 0, 1) + op(4, 1, 0, 2) + op(15, 3, 0)
      + op(28, 1) + op(24, 1, 0, 0, b"o") + op(29, 0, 1, 0, text(b"Hello World"))
      + op(18, 2, 0, 0, byte(4), b"0") + op(6, 3, 0, 0, b"!"))
write("fuzz_mystring", "concatenations",
      op(1, 0, 0, 0, text(b"left")) + op(1, 0, 0, 1, text(b"right")) + op(9, 0, 1, 2)
      + op(10, 0, 0, 3, b"c") + op(11, 1, 0, 3, b"c") + op(12, 0, 0, 2, text(b" and "))
      + op(13, 1, 0, 2, text(b"up ")) + op(0, 0, 0, 1) + op(9, 0, 1, 3))
write("fuzz_mystring", "edits_and_search",
      op(16, 0, 0, 0, text(b" \t Mixed CASE text \r\n")) + op(3, 0, 0, 1) + op(19, 0)
      + op(20, 0) + op(21, 0) + op(22, 0, 0, 0, b"e") + op(23, 0, 0, 0, text(b"text"))
      + op(23, 0, 0, 0, text(b"")) + op(24, 0, 0, 0, b"\0") + op(29, 0, 1))
write("fuzz_mystring", "substrings_clamped",
      op(2, 0, 0, 0, text(b"0123456789abcdef"), byte(12)) + op(25, 0, 0, 0, byte(3), byte(4))
      + op(25, 0, 0, 0, byte(-2), byte(0x7f)) + op(25, 0, 0, 0, byte(40), byte(1))
      + op(25, 0, 0, 0, byte(0x7f), byte(0x7f)) + op(26, 0, 0, 0, byte(0x80))
      + op(26, 0, 0, 0, byte(100)) + op(27, 0, 0, 0, byte(5)) + op(27, 0, 0, 0, byte(0x7f)))
write("fuzz_mystring", "self_operands",
      op(1, 0, 0, 0, text(b"abc")) + op(5, 0, 0) + op(8, 0, 0) + op(15, 0, 0) + op(17, 0, 0)
      + op(28, 0) + op(6, 0, 0, 0, b"z") + op(8, 1, 0) + op(14, 0, 0, 0, b"Q") + op(9, 0, 0, 0))
