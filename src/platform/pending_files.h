// Files that an interrupted program must not leave behind: the temporary files that rewritten
// photos are written to before they take their names, beside the photos themselves, where a photo
// manager would later import them. A program that asks for it (viva-cli, the window) has them
// removed when it is interrupted (Ctrl-C, its terminal closed, the session's end, a kill), and then
// ends as the interruption would have ended it. A photo is never touched by this: it is the old one or the new one,
// complete, whenever the program ends. Nothing can be done for SIGKILL or a power cut; such a file
// then stays beside the photo.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/stream.h"

namespace viva {

// From now on SIGINT, SIGTERM and SIGHUP make a thread of its own remove every pending file and
// then end the program by the same signal. With `broken_pipe`, SIGPIPE does too: a command whose
// output goes to a reader that has gone (viva-cli -v | head) ends by it, as Unix tools do, but
// without leaving its temporary files. A signal that the program was started to ignore (nohup)
// stays ignored. Nothing is blocked: the programs it starts get the signals as usual (a handler
// does not outlive exec). Call it once, early.
// On Windows the same for Ctrl-C, Ctrl-Break and the console window's closing (and the session's
// end), through a console control handler; Windows then ends the program.
void RemovePendingFilesWhenInterrupted(bool broken_pipe = false);

// Removes every pending file now, as an interruption does before the program ends; none is pending
// afterwards. A file still open is gone once it is closed (on Windows) or at once (POSIX).
void RemovePendingFiles();

// Creates a new file as CreateNewForWrite() does (nullptr when the name is taken; OpenError for any
// other failure) and notes it as pending. An interruption finds every pending file that exists:
// none is created while the pending files are being removed.
std::unique_ptr<Stream> CreatePendingFile(const std::filesystem::path& path);

// The file is no longer pending: it took its name, or it was removed. Nothing for a path that is
// not pending.
void ForgetPendingFile(const std::filesystem::path& path);

}  // namespace viva
