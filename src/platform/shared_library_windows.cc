// SharedLibrary through LoadLibrary on Windows.
#ifdef _WIN32

#include "platform/shared_library.h"

#include <string>

#include "platform/path_text.h"
#include "platform/stream.h"

#include "platform/windows_api.h"

namespace viva {

SharedLibrary::SharedLibrary(const std::string& name) {
  // The temporary wide string lives until the call returns, so its c_str() stays valid throughout.
  handle_ = ::LoadLibraryW(PathFromText(name).wstring().c_str());
  if (handle_ == nullptr) {
    failure_ = name + " cannot be loaded (Windows error " + std::to_string(::GetLastError()) + ")";
  }
}

void* SharedLibrary::Function(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  // The handle is kept as void* so that the header needs no Windows types; callers must cast the
  // address back to the function's exact type and calling convention.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace viva

#endif  // _WIN32
