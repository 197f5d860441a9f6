// The call log of the kernel tests' helpers (the logic tests define their own).
#include "mw_test_util.h"

std::vector<mwtest::Call>& mwtest::calls() {
  static std::vector<Call> v;
  return v;
}
