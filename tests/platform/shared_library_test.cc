#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace viva {
namespace {

// A library that every system has, and a function of it that tells whether the address taken is
// the function's: the length of a text.
#ifdef _WIN32
constexpr char kSystemLibrary[] = "kernel32.dll";
constexpr char kLengthFunction[] = "lstrlenA";
using LengthFunction = int(__stdcall*)(const char*);
#else
constexpr char kSystemLibrary[] = "libc.so.6";
constexpr char kLengthFunction[] = "strlen";
using LengthFunction = size_t (*)(const char*);
#endif

TEST(SharedLibrary, GivesTheFunctionsOfALoadedLibrary) {
  const SharedLibrary library(kSystemLibrary);
  ASSERT_EQ(library.failure(), "");
  const auto length = reinterpret_cast<LengthFunction>(library.Function(kLengthFunction));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("viva"), 4);
  EXPECT_EQ(library.Function("viva_no_such_function"), nullptr);
}

TEST(SharedLibrary, ALibraryThatCannotBeLoadedSaysWhyAndGivesNoFunction) {
  const SharedLibrary library("libviva-no-such-library.so.0");
  EXPECT_NE(library.failure().find("libviva-no-such-library.so.0"), std::string::npos)
      << library.failure();
  EXPECT_EQ(library.Function(kLengthFunction), nullptr);
}

}  // namespace
}  // namespace viva
