// exiftool's -j output read into one multimap of keys to value texts per file, so that the rewrite
// tests can let exiftool judge what we write. Strings keep their JSON escapes; numbers, arrays and
// objects keep their JSON text. Both sides of a comparison come through the same reader.
#pragma once

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace viva::testing {

using ExiftoolTags = std::multimap<std::string, std::string>;

class ExiftoolJsonReader {
 public:
  explicit ExiftoolJsonReader(const std::string& text) : text_(text) {}

  std::vector<ExiftoolTags> Files() {
    std::vector<ExiftoolTags> files;
    Expect('[');
    if (Peek() == ']') return files;
    for (;;) {
      files.push_back(Object());
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      Expect(']');
      return files;
    }
  }

 private:
  ExiftoolTags Object() {
    ExiftoolTags tags;
    Expect('{');
    if (Peek() == '}') {
      ++at_;
      return tags;
    }
    for (;;) {
      std::string key = String();
      Expect(':');
      tags.emplace(std::move(key), Value());
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      Expect('}');
      return tags;
    }
  }

  // The text of a string without its quotes, escapes kept.
  std::string String() {
    Expect('"');
    const size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
    if (at_ >= text_.size()) throw std::runtime_error("exiftool JSON: unterminated string");
    return text_.substr(start, at_++ - start);
  }

  std::string Value() {
    const char c = Peek();
    if (c == '"') return String();
    const size_t start = at_;
    if (c == '[' || c == '{') {
      int depth = 0;
      do {
        const char d = text_.at(at_);
        if (d == '"') {
          String();
          continue;
        }
        if (d == '[' || d == '{') ++depth;
        if (d == ']' || d == '}') --depth;
        ++at_;
      } while (depth > 0);
    } else {
      while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
             !std::isspace(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
      }
    }
    return text_.substr(start, at_ - start);
  }

  char Peek() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ >= text_.size()) throw std::runtime_error("exiftool JSON: unexpected end");
    return text_[at_];
  }

  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("exiftool JSON: expected ") + c);
    ++at_;
  }

  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace viva::testing
