// Within the platform layer, on Windows: the text of a Windows error, and trying an operation again
// while another program holds its file open, and telling that this is what stands in the way. See
// SetInUsePauseForTesting() in file_system.h for the pauses.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <functional>
#include <string>

namespace viva {

// The C runtime's text for the errno value that stands for a Windows error ("No such file or
// directory"), so that messages read alike on every platform.
std::string WindowsErrorText(unsigned long error);

// Calls `attempt`, which returns true when it is done and otherwise leaves its reason in
// GetLastError(), until it is done or fails for a reason that `in_use` (given the error) does not
// take for another program's open file, or until the pauses are used up (about a second in all).
// Returns the last attempt's result, with its reason in GetLastError().
bool TryWhileInUse(const std::function<bool()>& attempt,
                   const std::function<bool(unsigned long error)>& in_use);

// True for a sharing or lock violation (another program's open file forbids what was asked).
bool IsSharingError(unsigned long error);

// True when `error`, from replacing or removing the existing `file`, may come from another
// program's open file: a sharing or lock violation, or access denied to a file that exists and is
// neither read-only nor a folder (Windows answers so when the file is open without leave to delete
// it, or its deletion is pending). `file` in the form that SystemPath() gives, as below.
bool MayBeInUse(unsigned long error, const std::filesystem::path& file);

// True when another program has the file open, so that it cannot be replaced or removed now: it
// cannot be opened without sharing.
bool HeldOpenElsewhere(const std::filesystem::path& file);

}  // namespace viva

#endif
