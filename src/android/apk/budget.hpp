// What reading one package may cost: the work its resource lookups do, the bytes fetched for
// it from the phone, and a way to stop it from outside. Every lookup of one package spends from
// one Budget; once it is spent (or stopped) every further lookup fails at once, so an APK made
// to cost without end costs no more than this, and only its own name and icon.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "android/apk/chunk.hpp"

namespace voxtrel::android::apk {

// Units of work: a configuration looked at for an entry, a style item compared, a reference
// followed, an icon file considered. A real app's label and icon cost a few tens of thousands
// (a hundred language configurations, a theme chain of ~20 styles of a few hundred items each,
// a vector of some hundred paths); ten million is a few hundred milliseconds at worst.
inline constexpr std::uint64_t MAX_PACKAGE_WORK = 10'000'000;
// Bytes fetched from the phone for one package's entries: a manifest, a resource table, a
// language split's table and the icon files. Real apps stay well under it (a big game's table
// is about 50 MB, a language split's a few hundred kB).
inline constexpr std::uint64_t MAX_PACKAGE_FETCH_BYTES = 96ull << 20;
// Theme lookups remembered per package: an icon asks the same few attributes for every path.
inline constexpr std::size_t MAX_THEME_LOOKUPS_KEPT = 1024;
// How often (in units of work) the stop request is asked.
inline constexpr std::uint64_t STOP_CHECK_UNITS = 1 << 14;

struct Budget {
  std::uint64_t work = 0;     // spent so far
  std::uint64_t fetched = 0;  // bytes fetched so far
  std::uint64_t work_limit = MAX_PACKAGE_WORK;
  std::uint64_t fetch_limit = MAX_PACKAGE_FETCH_BYTES;
  std::function<bool()> stop;  // true: a newer request took over (not the package's matter)
  bool exhausted = false;      // a limit was crossed: the package's own matter
  bool stopped = false;        // `stop` said so

  // (theme, attribute, density, locale) to what the theme gives it.
  using ThemeKey = std::tuple<std::uint32_t, std::uint32_t, std::uint16_t, std::string>;
  std::map<ThemeKey, Result<Value>> themes;

  // Spends `units`; false (and nothing more will be spent) once over the limit or stopped.
  bool spend(std::uint64_t units);
  // Counts bytes about to be fetched; false when they would cross the limit.
  bool fetch(std::uint64_t bytes);
  bool over() const { return exhausted || stopped; }
  // The one-line reason lookups fail with once over.
  std::string error() const;
};

}  // namespace voxtrel::android::apk
