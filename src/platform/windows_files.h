// Within the platform layer, on Windows: the text of a Windows error.
#pragma once

#ifdef _WIN32

#include <string>

namespace viva {

// The C runtime's text for the errno value that stands for a Windows error ("No such file or
// directory"), so that messages read alike on every platform.
std::string WindowsErrorText(unsigned long error);

}  // namespace viva

#endif
