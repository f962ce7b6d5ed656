// The language of viva-cli's messages: English, unless the locale is Japanese. The run speaks
// Japanese (its texts are the window's); the command line turns its known messages into English.
#pragma once

#include <string>

namespace viva {

// What every message of viva-cli begins with.
constexpr char kProgram[] = "viva-cli: ";

// True when the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty begins with "ja".
bool JapaneseLocale();

// The English text of one of the run's messages (line breaks as "\n" or "\r\n", as they come);
// a text it does not know is returned as it is. `dry_run`: the run wrote nothing, so its final
// tally says how many files would receive GPS information, not that they received it.
std::string EnglishRunMessage(const std::string& japanese, bool dry_run = false);

}  // namespace viva
