// The one run-time choice among the forms of a routine (the wipe's store widths, the SHA-256
// compressions, the scrub's register sets): a table of rows, fastest first, and the process-
// wide pointer to the form in use. Internal to the components library; the test seams give
// their tables to the tests, which force each form in turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <iterator>

#include "cpu/Features.h"
#include "cpu/Target.h"

namespace cpu {

// One form of a routine. `function` is null where this build does not contain the form (the
// row stays, so that every build names the same variants).
// The rows are read in the order a reader of a table expects, not packed: a table is a few
// rows.
template <typename Variant, typename Function>
struct Row {  // NOLINT(clang-analyzer-optin.performance.Padding)
  Variant variant;
  const char* name;   // for test and benchmark output
  Features needed;    // what the CPU and the OS must have (Features.h)
  Function function;  // the form, or null
};

// The choice over a table whose rows run from the fastest to one that needs nothing. The
// pointer in use starts at a resolver (see ResolveThenCall) that makes the automatic choice
// on the first call and replaces itself, so later calls cost one relaxed load and an
// indirect call. Every form computes the same result, so the choice is a harmless race: a
// thread or a signal handler that still sees the resolver makes the same choice again. No
// lock, no function-local static: the object is constant-initialised (its constructor is
// constexpr), and the features are a lock-free atomic.
template <typename Variant, typename Function>
class Dispatch {
 public:
  typedef Row<Variant, Function> Entry;
  static_assert(std::atomic<Function>::is_always_lock_free, "the choice must be lock-free");

  template <std::size_t count>
  constexpr Dispatch(const Entry (&rows)[count], Function resolver) noexcept
      : begin_(rows), end_(rows + count), resolver_(resolver), active_(resolver) {}
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  // The pointer in use: the resolver until the first call has made the choice.
  Function Active() const noexcept { return active_.load(std::memory_order_relaxed); }

  // The form in use, making the automatic choice first if no call has made it yet.
  Function Resolved() noexcept {
    const Function current = Active();
    return current != resolver_ ? current : Resolve();
  }

  // Makes the automatic choice (the first available row) and returns it. Out of line, so that
  // the paths that inline Resolved() (the scrub in every entry point) carry only its test.
  SECUREBLOCKS_NOINLINE Function Resolve() noexcept {
    const Function chosen = Automatic();
    active_.store(chosen, std::memory_order_relaxed);
    return chosen;
  }

  // True when this build contains `variant` and the CPU and OS can run it.
  bool IsAvailable(Variant variant) const noexcept { return Find(variant) != nullptr; }

  // Makes every later call in the process use `variant`; false, and nothing changes, when
  // it is not available.
  bool Use(Variant variant) noexcept {
    const Entry* row = Find(variant);
    if (row == nullptr) return false;
    active_.store(row->function, std::memory_order_relaxed);
    return true;
  }

  // Puts back the choice the process makes by itself.
  void UseAutomatic() noexcept { Resolve(); }

  // The variant in use (after the automatic choice, if it has not been made yet).
  Variant ActiveVariant() noexcept {
    const Function current = Resolved();
    for (const Entry& row : *this) {
      if (row.function == current) return row.variant;
    }
    return (end_ - 1)->variant;
  }

  const char* Name(Variant variant) const noexcept {
    for (const Entry& row : *this) {
      if (row.variant == variant) return row.name;
    }
    return "unknown";
  }

  // The rows, fastest first.
  const Entry* begin() const noexcept { return begin_; }
  const Entry* end() const noexcept { return end_; }

  // Every variant of the table, fastest first, available or not: tests loop over them.
  class Variants {
   public:
    class Iterator {
     public:
      typedef std::forward_iterator_tag iterator_category;
      typedef Variant value_type;
      typedef std::ptrdiff_t difference_type;
      typedef const Variant* pointer;
      typedef Variant reference;
      explicit Iterator(const Entry* at) noexcept : at_(at) {}
      Variant operator*() const noexcept { return at_->variant; }
      Iterator& operator++() noexcept { return ++at_, *this; }
      bool operator==(const Iterator& other) const noexcept { return at_ == other.at_; }
      bool operator!=(const Iterator& other) const noexcept { return at_ != other.at_; }

     private:
      const Entry* at_;
    };
    typedef Variant value_type;
    typedef Iterator const_iterator;
    explicit Variants(const Dispatch& table) noexcept : table_(table) {}
    Iterator begin() const noexcept { return Iterator(table_.begin()); }
    Iterator end() const noexcept { return Iterator(table_.end()); }

   private:
    const Dispatch& table_;
  };
  Variants AllVariants() const noexcept { return Variants(*this); }

 private:
  static bool Usable(const Entry& row) noexcept {
    return row.function != nullptr && Has(row.needed);
  }
  const Entry* Find(Variant variant) const noexcept {
    for (const Entry& row : *this) {
      if (row.variant == variant) return Usable(row) ? &row : nullptr;
    }
    return nullptr;
  }
  // The first usable row. Every table has a built row that needs nothing (the last built).
  Function Automatic() const noexcept {
    for (const Entry& row : *this) {
      if (Usable(row)) return row.function;
    }
    return (end_ - 1)->function;
  }

  const Entry* begin_;
  const Entry* end_;
  Function resolver_;
  std::atomic<Function> active_;
};

// The resolver of a Dispatch object `dispatch` whose forms take `Arguments`: it makes the
// choice and runs the chosen form, so that no call ever runs before the choice.
template <auto& dispatch, typename... Arguments>
void ResolveThenCall(Arguments... arguments) noexcept {
  dispatch.Resolve()(arguments...);
}

}  // namespace cpu
