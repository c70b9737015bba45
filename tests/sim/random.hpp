// The simulators' made-up data: deterministic across runs and machines, unlike the standard
// distributions, so a seed always gives the same phone.
#pragma once

#include <cmath>
#include <cstdint>

namespace voxtrel::sim {

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  double unit() { return static_cast<double>(next() >> 11) / static_cast<double>(1ull << 53); }
  // Spread over orders of magnitude, as app sizes are.
  std::uint64_t sized(std::uint64_t low, std::uint64_t high) {
    const double l = std::log(static_cast<double>(low)), h = std::log(static_cast<double>(high));
    return static_cast<std::uint64_t>(std::exp(l + (h - l) * unit()));
  }
};

}  // namespace voxtrel::sim
