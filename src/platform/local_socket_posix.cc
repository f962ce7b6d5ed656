// The local sockets' paths on POSIX systems.
#ifndef _WIN32

#include "platform/local_socket.h"

#include <sys/un.h>

namespace viva {

size_t LocalSocketPathRoom() { return sizeof(sockaddr_un::sun_path) - 1; }

}  // namespace viva

#endif  // !_WIN32
