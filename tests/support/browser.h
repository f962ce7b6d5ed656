// A real browser for tests of the pages viva writes: Debian's chromium, headless, offline (every
// host name fails to resolve, so map tiles fail as they would without a network), with a profile
// of its own in a scratch folder so that tests can run beside each other and beside a user's
// browser.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace viva::testing {

// The browser's command, or empty when none is installed.
std::string ChromiumCommand();

// Skips the test, with the reason, when no browser is installed.
#define VIVA_REQUIRE_CHROMIUM()                                                        \
  do {                                                                                 \
    if (::viva::testing::ChromiumCommand().empty())                                    \
      GTEST_SKIP() << "chromium not found (apt-get install chromium)";                 \
  } while (0)

// Loads the page and returns the document as it stands after its scripts ran (--dump-dom).
// `profile` is a folder of the test's own. Empty when the browser failed.
std::string DumpDom(const std::filesystem::path& page, const std::filesystem::path& profile);

// Saves a screenshot of the page (PNG, width × height). True when the file was written.
bool Screenshot(const std::filesystem::path& page, const std::filesystem::path& png, int width,
                int height, const std::filesystem::path& profile);

// Loads the page as DumpDom does, with the browser's network log on: every http(s) and ws(s)
// address that the page asked for while it did (a host that does not resolve is asked all the
// same, and logged); the browser's own requests (its clock, updates) are left out. Empty when the
// page asked for none.
std::vector<std::string> RequestedAddresses(const std::filesystem::path& page,
                                            const std::filesystem::path& profile);

// The attributes of the first element with this id in a dumped document (name -> value, with
// the character references &amp; &lt; &gt; &quot; turned back).
std::map<std::string, std::string> ElementAttributes(const std::string& dom, const std::string& id);

}  // namespace viva::testing
