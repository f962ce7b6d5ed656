// Files that an interrupted program must not leave behind: the temporary files that rewritten
// photos are written to before they take their names, beside the photos themselves, where a photo
// manager would later import them. A program that asks for it (viva-cli) has them removed when it
// is interrupted (Ctrl-C, its terminal closed, a kill), and then ends as the signal would have
// ended it. A photo is never touched by this: it is the old one or the new one,
// complete, whenever the program ends. Nothing can be done for SIGKILL or a power cut; such a file
// then stays beside the photo.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/stream.h"

namespace viva {

// From now on SIGINT, SIGTERM and SIGHUP are taken by a thread of their own, which removes every
// pending file and then ends the program by the same signal. They are blocked in the calling
// thread and so in every thread it starts later, and a program started from one of them inherits
// that: whatever the program starts must unblock them in the child (gpsbabel's start does). The
// window does not ask for it, as it starts the user's browser through Qt.
// REQUIRES: called once, before the program starts any other thread.
// POSIX; nothing on Windows, where a file being written cannot be removed by another thread.
void RemovePendingFilesWhenInterrupted();

// Creates a new file as CreateNewForWrite() does (nullptr when the name is taken; OpenError for any
// other failure) and notes it as pending. An interruption finds every pending file that exists:
// none is created while the pending files are being removed.
std::unique_ptr<Stream> CreatePendingFile(const std::filesystem::path& path);

// The file is no longer pending: it took its name, or it was removed. Nothing for a path that is
// not pending.
void ForgetPendingFile(const std::filesystem::path& path);

}  // namespace viva
