#include "support/browser.h"

#include <regex>

#include "support/environment.h"

namespace viva::testing {

namespace fs = std::filesystem;

namespace {

std::string BrowserFlags(const fs::path& profile) {
  return " --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions"
         " --user-data-dir=" + ShellQuote(profile) +
         " --host-resolver-rules='MAP * ~NOTFOUND' --virtual-time-budget=5000";
}

// Chromium keeps a socket in a folder of its own inside TMPDIR and gives up when that path is
// too long for a socket's address: with a long temporary folder it runs with /tmp instead (it
// makes a folder of its own name there, so runs beside each other stay apart).
std::string BrowserEnvironment() {
#ifdef _WIN32
  return {};
#else
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (!error && temporary.string().size() <= 40) return {};
  return fs::is_directory("/tmp", error) ? "TMPDIR=/tmp " : "";
#endif
}

std::string FileUrl(const fs::path& page) { return "file://" + fs::absolute(page).string(); }

std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> references[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [reference, character] : references) {
    for (size_t at = text.find(reference); at != std::string::npos;
         at = text.find(reference, at + 1))
      text.replace(at, std::string(reference).size(), character);
  }
  return text;
}

}  // namespace

std::string ChromiumCommand() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    if (RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1") == 0) return name;
  }
  return {};
}

std::string DumpDom(const fs::path& page, const fs::path& profile) {
  std::string dom;
  RunCommand(BrowserEnvironment() + "timeout 120 " + ChromiumCommand() + BrowserFlags(profile) +
                 " --dump-dom " +
                 ShellQuote(FileUrl(page)) + " 2>/dev/null",
             &dom);
  return dom;
}

bool Screenshot(const fs::path& page, const fs::path& png, int width, int height,
                const fs::path& profile) {
  RunCommand(BrowserEnvironment() + "timeout 120 " + ChromiumCommand() + BrowserFlags(profile) +
             " --hide-scrollbars" +
             " --window-size=" + std::to_string(width) + "," + std::to_string(height) +
             " --screenshot=" + ShellQuote(png) + " " + ShellQuote(FileUrl(page)) +
             " >/dev/null 2>&1");
  return fs::exists(png) && fs::file_size(png) > 0;
}

std::map<std::string, std::string> ElementAttributes(const std::string& dom, const std::string& id) {
  std::map<std::string, std::string> attributes;
  const std::string marker = "id=\"" + id + "\"";
  const size_t at = dom.find(marker);
  if (at == std::string::npos) return attributes;
  const size_t start = dom.rfind('<', at);
  const size_t end = dom.find('>', at);
  const std::string tag = dom.substr(start, end - start);
  static const std::regex attribute(R"(([\w-]+)="([^"]*)\")");
  for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attribute); it != std::sregex_iterator(); ++it)
    attributes[(*it)[1]] = Unescape((*it)[2]);
  return attributes;
}

}  // namespace viva::testing
