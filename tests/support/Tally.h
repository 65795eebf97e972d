#pragma once

// The tally a fault test prints when it ends, and the check that counts into it.

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "support/FileTrees.h"

namespace morvelin::test {

// Counts of one test, printed when it ends: how many faults were injected, how many files
// were checked for place and content, how many were lost (at no allowed place intact).
struct Tally {
  int faults = 0;
  int checked = 0;
  int lost = 0;
  ~Tally() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::cout << "[ tally    ] " << (info ? info->name() : "?") << ": faults injected " << faults
              << ", files checked " << checked << ", files lost " << lost << std::endl;
  }
};

// Checks that a file with the original digest exists at exactly one of the places, and
// counts it. Returns the index of the place where it is, or -1.
inline int ExpectOnceAt(Tally& tally, const Digest& original,
                        const std::vector<std::string>& places) {
  ++tally.checked;
  int where = -1;
  int count = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto d = DigestOfFile(places[i]);
    if (!d) continue;
    EXPECT_EQ(*d, original) << places[i] << " is not the file intact";
    if (*d == original) {
      ++count;
      if (where < 0) where = static_cast<int>(i);
    }
  }
  if (count == 0) {
    ++tally.lost;
    std::string list;
    for (const auto& p : places) list += "\n  " + p;
    ADD_FAILURE() << "the file is nowhere intact:" << list;
  }
  EXPECT_LE(count, 1) << "the file exists " << count << " times, first at " << places[where];
  return where;
}

}  // namespace morvelin::test
