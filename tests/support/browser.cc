#include "support/browser.h"

#include <fstream>
#include <iterator>
#include <regex>

#include <rapidjson/document.h>

#include "support/environment.h"

namespace viva::testing {

namespace fs = std::filesystem;

namespace {

std::string BrowserFlags(const fs::path& profile) {
  // The browser's own background requests (updates, sync) are turned off, so that what it asks
  // for is what the page asks for.
  return " --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions"
         " --disable-background-networking --disable-component-update --disable-sync"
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

std::vector<std::string> RequestedAddresses(const fs::path& page, const fs::path& profile) {
  const fs::path log = profile.string() + "-netlog.json";
  std::string dom;
  RunCommand(BrowserEnvironment() + "timeout 120 " + ChromiumCommand() + BrowserFlags(profile) + " --log-net-log=" +
                 ShellQuote(log) + " --dump-dom " + ShellQuote(FileUrl(page)) + " 2>/dev/null",
             &dom);
  std::vector<std::string> addresses;
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidjson::Document netlog;
  netlog.Parse(text.c_str(), text.size());
  if (netlog.HasParseError() || !netlog.IsObject() || !netlog.HasMember("events")) return {"(no network log)"};
  // The requests that a page starts have the page's origin (a file's: "null") as their initiator;
  // the browser's own (its clock, updates, accounts) have none, and are not the page's doing.
  const rapidjson::Value& types = netlog["constants"]["logEventTypes"];
  if (!types.HasMember("URL_REQUEST_START_JOB")) return {"(no request events in the log)"};
  const int start_job = types["URL_REQUEST_START_JOB"].GetInt();
  for (const rapidjson::Value& event : netlog["events"].GetArray()) {
    if (!event.HasMember("type") || event["type"].GetInt() != start_job || !event.HasMember("params")) continue;
    const rapidjson::Value& params = event["params"];
    if (!params.HasMember("url") || !params["url"].IsString()) continue;
    const std::string url = params["url"].GetString();
    if (url.rfind("http", 0) != 0 && url.rfind("ws", 0) != 0) continue;
    if (params.HasMember("initiator") && std::string(params["initiator"].GetString()) == "not an origin") continue;
    addresses.push_back(url);
  }
  return addresses;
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
