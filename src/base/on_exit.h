// Runs a step on every way out of a scope (the converters' end-of-conversion
// step, closing their input).
#pragma once

namespace plyframe {

template <class F>
struct OnExit {
  F f;
  ~OnExit() { f(); }
};
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace plyframe
