// The suite name is "class X" whatever the compiler's spelling of the type name.
#include <gtest/gtest.h>

#include "TypeName.h"

class CMyStringTest;  // only its type_info is taken
namespace {

struct Spelling {
  const char* raw;
  const char* expected;
};

TEST(TypeName, EveryCompilerSpellingBecomesClassAndName) {
  const Spelling spellings[] = {
      {"13CMyStringTest", "class CMyStringTest"},          // Itanium (GCC, Clang, MinGW)
      {"class CMyStringTest", "class CMyStringTest"},      // MSVC
      {"struct CSHA256Test", "class CSHA256Test"},         // MSVC, declared with struct
      {"N2ns12CTwoFishTestE", "class ns::CTwoFishTest"},   // Itanium, nested name
      {"not a mangled name", "class not a mangled name"},  // left as it is
  };
  for (const Spelling& s : spellings) {
    EXPECT_EQ(platform::ClassNameFromRaw(s.raw), s.expected) << s.raw;
  }
}

TEST(TypeName, OfARealType) {
  EXPECT_EQ(platform::ClassName(typeid(CMyStringTest*)).substr(0, 6), "class ");
  EXPECT_EQ(platform::ClassName(typeid(int)), "class int");
}

}  // namespace
