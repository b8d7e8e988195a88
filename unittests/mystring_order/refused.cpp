// Compiled once per relational operator and operand form by a test that expects the
// compilation to stop at a deleted operator: a secure string has no order, and `a < b` must
// not fall back on comparing the addresses of the characters. LEFT, OPERATOR and RIGHT name
// the case; the equality forms compile (the control case).
#include <SecureBlocks/CString.h>
#include <SecureBlocks/MyString.h>

bool Refused(const CMyString& secure, const CString& plain, const char* text) {
  (void)secure;
  (void)plain;
  (void)text;
  return LEFT OPERATOR RIGHT;
}
