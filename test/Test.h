// The base of every suite: counts checks, prints one line per failed check at once and a
// two-line summary on `report`.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class Test {
 public:
  // `out` receives the failure lines and the summary; it may be null, and is not owned.
  explicit Test(std::ostream* out);
  virtual ~Test();

  virtual void run() = 0;
  virtual void reset();

  void check(bool condition, const std::string& label, const char* file, std::int32_t line);
  void fail(const std::string& label, const char* file, std::int32_t line);
  std::int32_t report();

 private:
  // "class <most-derived class name>", the suite name of the output.
  std::string name() const;

  std::ostream* out_;
  std::int32_t passed_;
  std::int32_t failed_;
};

// A check whose label is the condition's source text exactly as written between the
// parentheses: the stringizing operator sees it before any macro in it is expanded.
#define CHECK(condition) check(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
