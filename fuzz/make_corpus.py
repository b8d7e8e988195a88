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
