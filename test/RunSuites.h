// The runner's body, apart from its entry point so that a test can run suites of its own the
// same way: each suite in turn on one stream, and the stream flushed if an exception escapes.
#pragma once

#include <ostream>

// Constructs each suite on `out`, after the previous one's summary, runs it and prints its
// summary; all of them live until the last one is done.
template <class First, class... Rest>
void RunInTurn(std::ostream& out) {
  First suite(&out);
  suite.run();
  suite.report();
  if constexpr (sizeof...(Rest) > 0) RunInTurn<Rest...>(out);
}

// Runs the suites and gives 0. A failure line is written without a flush, so an exception
// that escapes a suite would end the program (abnormally, as it must) with the lines still
// in the stream's buffer: they are flushed to their destination before the exception goes on.
template <class... Suites>
int RunSuites(std::ostream& out) {
  try {
    RunInTurn<Suites...>(out);
  } catch (...) {
    out.flush();
    throw;
  }
  return 0;
}
