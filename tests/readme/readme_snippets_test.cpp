// The README's C++ blocks, each compiled and run as one test case (extract_snippets.cmake
// writes them into readme_snippets.inc), so the README cannot drift from the headers. The
// blocks use a few names as given; they are defined here.
#include <plinth/plinth.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const char* const fileName = "report.txt";
[[maybe_unused]] const std::uint32_t elapsedMs = 12;
// A dump written by every test run would pile up in the dump folder.
[[maybe_unused]] const bool userAskedForDump = false;

} // namespace

#include "readme_snippets.inc"
