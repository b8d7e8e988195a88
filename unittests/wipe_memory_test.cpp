// WipeMemory in each of its store widths, forced one by one: every length around the vector
// widths and the unrolled body, every start within a cache line, guards on both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <SecureBlocks/SecureMemory.h>

#include "WipeMemoryDetail.h"

namespace {

using wipe_memory_detail::Form;

class EachWipeForm : public testing::Test {
 protected:
  void TearDown() override { wipe_memory_detail::g_forms.UseAutomatic(); }
};

TEST_F(EachWipeForm, RangesEndZeroAndGuardsKeepTheirValues) {
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t length = 1; length <= 300; ++length) lengths.push_back(length);
  for (std::uint32_t length : {511u, 512u, 513u, 4256u, 16384u}) lengths.push_back(length);
  const std::vector<std::size_t> someOffsets = {0, 1, 4, 31, 32, 33, 44, 63};
  std::vector<std::size_t> everyOffset;
  for (std::size_t offset = 0; offset < 64; ++offset) everyOffset.push_back(offset);
  const std::size_t guard = 64;
  for (Form form : wipe_memory_detail::g_forms.AllVariants()) {
    if (!wipe_memory_detail::g_forms.Use(form)) continue;
    for (std::uint32_t length : lengths) {
      for (std::size_t offset : length <= 300 ? someOffsets : everyOffset) {
        SCOPED_TRACE(testing::Message() << wipe_memory_detail::g_forms.Name(form) << ", length "
                                        << length << ", offset " << offset);
        // A 64-aligned block, so that `offset` is the start's place in its cache line.
        std::vector<unsigned char> memory(guard + 64 + offset + length + guard, 0x5A);
        unsigned char* base = memory.data() + guard;
        base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
        unsigned char* range = base + offset;
        std::memset(range, 0xFF, length);  // the last fill must write 0x00 over 0xFF
        WipeMemory(range, length);
        std::ptrdiff_t wrong = 0;  // 0, or the first wrong byte's place from the range + 1
        for (std::size_t i = 0; i < memory.size() && wrong == 0; ++i) {
          const unsigned char* at = memory.data() + i;
          const bool inside = at >= range && at < range + length;
          if (memory[i] != (inside ? 0x00 : 0x5A)) wrong = at - range + 1;
        }
        ASSERT_EQ(wrong, 0) << "wrong byte at " << wrong - 1 << " from the start of the range";
      }
    }
  }
}

TEST_F(EachWipeForm, OnlyTheUnavailableAreRefusedAndLengthZeroTouchesNothing) {
  EXPECT_TRUE(wipe_memory_detail::g_forms.IsAvailable(Form::Portable));
  for (Form form : wipe_memory_detail::g_forms.AllVariants()) {
    SCOPED_TRACE(wipe_memory_detail::g_forms.Name(form));
    EXPECT_EQ(wipe_memory_detail::g_forms.Use(form), wipe_memory_detail::g_forms.IsAvailable(form));
    if (!wipe_memory_detail::g_forms.IsAvailable(form)) continue;
    unsigned char byte = 0x77;
    WipeMemory(&byte, 0);
    WipeMemory(nullptr, 0);
    EXPECT_EQ(byte, 0x77);
  }
}

}  // namespace
