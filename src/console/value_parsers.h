// The values the programs read from their settings and command lines: whole
// numbers, numbers, seconds, and the progress setting KORVIDAL_PROGRESS.
// Header-only, so that the noise suppressor plug-ins (shared objects, which
// link none of the core library) read their options with the same rules.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace korvidal {

// How a whole number may be written.
enum class IntegerForm {
  kDigits,  // decimal digits only: no sign, no blanks
  kSigned,  // as strtol reads one: leading white space and a sign allowed
};

// Parses all of `text` as a decimal whole number in [low, high] written in
// `form`; `value` is set only when it is one.
template <typename Integer>
bool ParseInteger(const std::string& text, IntegerForm form, Integer low, Integer high, Integer& value) {
  static_assert(std::is_integral_v<Integer>, "a whole number");
  if (text.empty()) return false;
  if (form == IntegerForm::kDigits && text.find_first_not_of("0123456789") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_signed_v<Integer>) {
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<Integer>(parsed);
  } else {
    if (form != IntegerForm::kDigits) return false;  // strtoull would take "-1" as the largest value
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = static_cast<Integer>(parsed);
  }
  return true;
}

// Parses all of `text` as a number as strtod reads one ("2", " 0.5", "1e1",
// "inf").
inline bool ParseNumber(const std::string& text, double& value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  value = parsed;
  return true;
}

// Parses all of `text` as a finite decimal number of seconds, 0 or more,
// written in digits and a point only ("600", "0.5", "2.").
inline bool ParseSeconds(const std::string& text, double& seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed)) return false;
  seconds = parsed;
  return true;
}

// KORVIDAL_PROGRESS, the progress line on standard error: 1 when "1" (on),
// 0 when "0" (off), -1 when unset (`value` null: on at a terminal only).
// False for any other value.
inline bool ParseProgressSetting(const char* value, int32_t& progress) {
  if (value == nullptr) {
    progress = -1;
    return true;
  }
  const std::string text = value;
  if (text != "0" && text != "1") return false;
  progress = text == "1" ? 1 : 0;
  return true;
}

// Whether the progress line is drawn: the setting's choice, or when it
// leaves it open whether standard error is a terminal.
inline bool ProgressShown(int32_t progress, bool stderrIsTerminal) {
  return progress == 1 || (progress < 0 && stderrIsTerminal);
}

}  // namespace korvidal
