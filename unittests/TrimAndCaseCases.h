// The trims and MakeLower, case by case: what the platform string gives, and so what the
// secure string, which forwards them, must give too (cstring_test and mystring_test run the
// same table). Each kind of white space stands at both ends of one case, and 'A' and 'Z'
// each stand alone as the only capital of one, with their neighbours '@', '[', '`' and '{'.
#pragma once

struct TrimAndCaseCase {
  const char* text;
  const char* left;   // after TrimLeft
  const char* right;  // after TrimRight
  const char* lower;  // after MakeLower
};

inline constexpr TrimAndCaseCase kTrimAndCaseCases[] = {
    {"  a b  ", "a b  ", "  a b", "  a b  "},
    {"\t\n\v\f\r x \r\n", "x \r\n", "\t\n\v\f\r x", "\t\n\v\f\r x \r\n"},
    {"\ta\t", "a\t", "\ta", "\ta\t"},
    {"\na\n", "a\n", "\na", "\na\n"},
    {"\va\v", "a\v", "\va", "\va\v"},
    {"\fa\f", "a\f", "\fa", "\fa\f"},
    {"\ra\r", "a\r", "\ra", "\ra\r"},
    {"     ", "", "", "     "},
    {"\v", "", "", "\v"},
    {"", "", "", ""},
    {"none", "none", "none", "none"},
    {"MiXeD 123 @[`{ AZ", "MiXeD 123 @[`{ AZ", "MiXeD 123 @[`{ AZ", "mixed 123 @[`{ az"},
    {"zZz", "zZz", "zZz", "zzz"},
    {"@[`{A", "@[`{A", "@[`{A", "@[`{a"},
    {"\x01\x7F\xC1\xDA", "\x01\x7F\xC1\xDA", "\x01\x7F\xC1\xDA", "\x01\x7F\xC1\xDA"},
};
