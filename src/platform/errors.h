// Typed errors of viva. Each ends the handler or the run that raised it; its message names the
// file (and, for format errors, the byte offset) so that a user can find what failed.
#pragma once

#include <stdexcept>
#include <string>

namespace viva {

// Base of the stream layer's errors.
class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be opened or created.
class OpenError : public StreamError {
 public:
  using StreamError::StreamError;
};

// A copy needed more bytes than the source still had.
class ReadError : public StreamError {
 public:
  using StreamError::StreamError;
};

// The output did not take every byte written to it.
class WriteError : public StreamError {
 public:
  using StreamError::StreamError;
};

// A file that another program holds open, so that it could not be replaced (Windows, after a
// moment's retries). The message names the file and says so; both files are as they were.
class FileInUseError : public WriteError {
 public:
  using WriteError::WriteError;
};

// A value outside what the format can hold (for example an Exif segment over 65535 bytes).
class RangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An Exif segment that would grow past 65535 bytes, the most that its JPEG length field holds.
// The text is the message for the user; the photo stays unchanged.
class ExifTooLargeError : public RangeError {
 public:
  using RangeError::RangeError;
};

// A file whose bytes break the rules of its format (a box that runs past its container, an item
// that points outside the file). The message names the file and the byte offset.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file of a format that viva does not read or write (a Canon CRW, a PNG). The message names the
// file and the format.
class UnsupportedFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not convert to the value it should hold (for example a date).
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace viva
