// The shooting time of every sample camera photo, judged by exiftool.
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exif_read/date_value.h"
#include "exif_read/shooting_time.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "support/environment.h"

namespace viva {
namespace {

namespace fs = std::filesystem;

// Photos on which the reader and exiftool disagree by a rule of the reader. The reader's result is
// checked too: "" for no shooting time, otherwise the date text it must give.
struct Exception {
  const char* photo;  // relative to the corpus folder
  const char* rule;
  const char* reader_gives;
};
const Exception kExceptions[] = {
    {"tests/30-type_error.jpg",
     "The field type is not checked: IFD0's Exif IFD pointer is typed ASCII, so exiftool refuses "
     "to follow it, while the reader takes its value field as the offset like any other and finds "
     "the Exif IFD's DateTimeOriginal there.",
     "2013:07:05 03:18:27"},
};

// The objects of exiftool's -j output, each a map of its keys to their values as text.
std::vector<std::map<std::string, std::string>> ParseFlatJsonObjects(const std::string& json) {
  std::vector<std::map<std::string, std::string>> objects;
  size_t i = 0;
  auto read_string = [&](std::string* out) {
    ++i;  // the opening quote
    while (i < json.size() && json[i] != '"') {
      if (json[i] == '\\' && i + 1 < json.size()) {
        const char escaped = json[++i];
        if (escaped == 'u' && i + 4 < json.size()) {
          const unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
          i += 4;
          if (code < 0x80) {
            *out += static_cast<char>(code);
          } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
          }
        } else {
          *out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        }
      } else {
        *out += json[i];
      }
      ++i;
    }
    ++i;  // the closing quote
  };
  while (i < json.size()) {
    if (json[i] != '{') {
      ++i;
      continue;
    }
    ++i;
    std::map<std::string, std::string> object;
    while (i < json.size() && json[i] != '}') {
      if (json[i] != '"') {
        ++i;
        continue;
      }
      std::string key, value;
      read_string(&key);
      while (i < json.size() && (json[i] == ':' || json[i] == ' ')) ++i;
      if (i < json.size() && json[i] == '"') {
        read_string(&value);
      } else {
        while (i < json.size() && json[i] != ',' && json[i] != '}' && json[i] != '\n') value += json[i++];
      }
      object[key] = value;
    }
    objects.push_back(object);
  }
  return objects;
}

// Unix seconds of a "yyyy:mm:dd hh:nn:ss" text that names a real date and time, worked out with
// the standard calendar rather than with the reader's own date code.
std::optional<int64_t> UnixSecondsOfText(const std::string& text) {
  int year, month, day, hour, minute, second;
  char tail;
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 6) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto seconds = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second);
  return std::chrono::duration_cast<std::chrono::seconds>(seconds).count();
}

struct ReaderResult {
  bool convert_error = false;
  double value = 0;
  ExifHeader header;
  std::string message;
};

ReaderResult ReadWithReader(const fs::path& photo) {
  ReaderResult result;
  try {
    result.value = ReadShootingTime(photo, result.header);
  } catch (const ConvertError& e) {
    result.convert_error = true;
    result.message = e.what();
  }
  return result;
}

TEST(ShootingTimeOracleTest, AgreesWithExiftoolOnEveryCorpusPhoto) {
  VIVA_REQUIRE_CORPUS();
  if (!testing::HaveExiftool()) GTEST_SKIP() << "exiftool is not on the PATH";
  const std::vector<fs::path> photos = testing::CorpusPhotos();
  ASSERT_FALSE(photos.empty());
  const fs::path corpus = testing::CorpusDir();

  std::string command = "exiftool -j -n -q -q -m -EXIF:DateTimeOriginal";
  for (const fs::path& photo : photos) command += " " + testing::ShellQuote(photo);
  std::string json;
  testing::RunCommand(command + " 2>/dev/null", &json);
  std::map<std::string, std::optional<std::string>> exiftool_dates;
  for (const auto& object : ParseFlatJsonObjects(json)) {
    const auto source = object.find("SourceFile");
    if (source == object.end()) continue;
    const auto date = object.find("DateTimeOriginal");
    exiftool_dates[source->second] =
        date == object.end() ? std::nullopt : std::optional<std::string>(date->second);
  }

  std::map<std::string, const Exception*> exceptions;
  for (const Exception& e : kExceptions) exceptions[e.photo] = &e;
  std::set<std::string> exceptions_seen;
  int dated = 0;

  for (const fs::path& photo : photos) {
    const std::string name = photo.lexically_relative(corpus).generic_string();
    SCOPED_TRACE(name);
    const auto reported = exiftool_dates.find(photo.string());
    ASSERT_NE(reported, exiftool_dates.end()) << "exiftool said nothing about this photo";
    const std::optional<std::string>& exiftool_text = reported->second;
    const ReaderResult reader = ReadWithReader(photo);

    const auto exception = exceptions.find(name);
    if (exception != exceptions.end()) {
      exceptions_seen.insert(name);
      const std::string expected = exception->second->reader_gives;
      ASSERT_FALSE(reader.convert_error) << reader.message;
      EXPECT_EQ(reader.value == 0 ? "" : FormatExifDateTime(UnixSecondsOfDateValue(reader.value)),
                expected)
          << exception->second->rule;
      // A rule that no longer explains a difference has no place in the table.
      EXPECT_NE(exiftool_text.value_or(""), expected) << "no longer an exception";
      continue;
    }

    if (!exiftool_text) {
      EXPECT_FALSE(reader.convert_error) << reader.message;
      EXPECT_EQ(reader.value, 0) << "exiftool finds no DateTimeOriginal";
      continue;
    }
    const std::optional<int64_t> expected_seconds = UnixSecondsOfText(*exiftool_text);
    if (!expected_seconds) {
      // A date text that does not name a date stops the run, naming the photo and the text.
      ASSERT_TRUE(reader.convert_error) << "exiftool gives \"" << *exiftool_text << "\"";
      EXPECT_NE(reader.message.find(PathText(photo)), std::string::npos) << reader.message;
      EXPECT_NE(reader.message.find(QuoteDateText(*exiftool_text)), std::string::npos) << reader.message;
      continue;
    }
    ASSERT_FALSE(reader.convert_error) << reader.message;
    ASSERT_NE(reader.value, 0) << "exiftool gives \"" << *exiftool_text << "\"";
    EXPECT_EQ(UnixSecondsOfDateValue(reader.value), *expected_seconds)
        << "exiftool gives \"" << *exiftool_text << "\"";
    ++dated;

    // ExifBase is where the TIFF header of the photo's Exif APP1 segment stands.
    const std::vector<uint8_t> bytes = testing::ReadFileBytes(photo);
    const int32_t base = reader.header.ExifBase;
    ASSERT_GE(base, 10);
    ASSERT_LE(base, 65010);
    EXPECT_EQ(bytes[base - 10], 0xFF);
    EXPECT_EQ(bytes[base - 9], 0xE1);
    EXPECT_EQ(std::string(bytes.begin() + base - 6, bytes.begin() + base - 2), "Exif");
    EXPECT_EQ(std::string(bytes.begin() + base, bytes.begin() + base + 2),
              reader.header.IntelOrder ? "II" : "MM");
  }

  for (const Exception& e : kExceptions) {
    EXPECT_EQ(exceptions_seen.count(e.photo), 1u) << e.photo << " is not in the corpus";
  }
  EXPECT_GT(dated, 0) << "no photo with a shooting time was compared";
}

}  // namespace
}  // namespace viva
