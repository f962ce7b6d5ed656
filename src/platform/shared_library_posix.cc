// SharedLibrary through dlopen on POSIX systems.
#ifndef _WIN32

#include "platform/shared_library.h"

#include <dlfcn.h>

namespace viva {

SharedLibrary::SharedLibrary(const std::string& name) {
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror() clears its message as it returns it, so it is called once and kept; a null must
    // not reach std::string.
    const char* why = ::dlerror();
    failure_ = why != nullptr ? why : name + " cannot be loaded";
  }
}

void* SharedLibrary::Function(const char* name) const {
  // On glibc a null handle means RTLD_DEFAULT, which would search the whole program.
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace viva

#endif  // !_WIN32
