// The local sockets of POSIX systems, files in the file system (Qt's QLocalServer listens on
// one): what the system allows of their paths.
#pragma once

#ifndef _WIN32

#include <cstddef>

namespace viva {

// The longest path, in bytes, that a local socket may be given (sockaddr_un::sun_path without its
// terminating zero): a longer one cannot be listened on or connected to.
size_t LocalSocketPathRoom();

}  // namespace viva

#endif  // !_WIN32
