// A shared library loaded while the program runs, instead of linked: for a library that few runs
// need and that would cost every start of viva and viva-cli if it were linked (libzip, and the
// libraries it brings, for KMZ tracks).
#pragma once

#include <string>

namespace viva {

class SharedLibrary {
 public:
  // Loads the library `name`: its shared object name on POSIX ("libzip.so.4"), every symbol bound
  // at once and none lent to libraries loaded later; a DLL's name on Windows. Never throws for a
  // library that cannot be loaded: failure() says why.
  explicit SharedLibrary(const std::string& name);
  // The library stays loaded until the program ends, so that the functions taken from it stay
  // valid wherever they are kept.
  ~SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Empty when the library was loaded; otherwise why not, in the system's words.
  const std::string& failure() const { return failure_; }

  // The address of the function `name`; null when the library lacks it or was not loaded.
  void* Function(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace viva
