// Readable names and printers for value-parameterised tests.
//
// A parameter type T gets `std::string case_name(const T&)` beside it (in
// the test's namespace, found by argument-dependent lookup). Then
// VIREO_PARAM_PRINTER(T) gives it a printer with the same text, and
// vtest::CaseName names each instance by it:
//
//   std::string case_name(const FormatCase& c) { return std::to_string(c.baud) + "_8n1"; }
//   VIREO_PARAM_PRINTER(FormatCase)
//   INSTANTIATE_TEST_SUITE_P(Uart, FormatTest, ::testing::ValuesIn(kCases), vtest::CaseName());
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace vtest {

// A text as a test name: letters and digits kept, a minus sign before a
// digit as "minus", every other run of characters one '_' (none at either
// end); "empty" for nothing.
inline std::string test_name(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep) {
      out.push_back(c);
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      if (!out.empty() && out.back() != '_') out.push_back('_');
      out += "minus";  // a negative number keeps its sign
    } else if (!out.empty() && out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "empty" : out;
}

// A number in hexadecimal, "0x" first.
inline std::string hex(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 15u]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return test_name(case_name(info.param));
  }
};

// Integers: "n" and the decimal value (negative: "m" and its size).
struct NumberName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    const long long v = static_cast<long long>(info.param);
    return v < 0 ? "m" + std::to_string(-v) : "n" + std::to_string(v);
  }
};

}  // namespace vtest

#define VIREO_PARAM_PRINTER(T) \
  [[maybe_unused]] void PrintTo(const T& c, std::ostream* os) { *os << case_name(c); }
