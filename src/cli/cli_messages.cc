#include "cli/cli_messages.h"

#include <cstdlib>
#include <string_view>

namespace viva {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The run's fixed messages.
struct FixedMessage {
  const char* japanese;
  const char* english;
};
constexpr FixedMessage kFixed[] = {
    {"画像に撮影（画像生成）日時がありません", "No photo has a shooting time."},
    {"画像日時が新しいのでマッチしません",
     "Every photo was taken after the track's last point: nothing matches."},
    {"画像日時が古いのでマッチしません",
     "Every photo was taken before the track's first point: nothing matches."},
    {"保存用フォルダが作成できませんでした。", "The save folder could not be created."},
    {"地名のデータがありません。", "There is no place data."},
    {"このフォルダには元に戻せる実行の記録がありません。", "This folder holds no run to undo."},
    {"このフォルダでは実行中のvivaが記録を書いています。実行が終わってから元に戻して下さい。",
     "A run of viva is writing into this folder's journal: undo once it has ended."},
};

// The undo's counts: "<n>" and the Japanese text behind it, and the English around the number.
struct CountMessage {
  const char* japanese_after;
  const char* english_before;
  const char* english_after;
};
constexpr CountMessage kCounts[] = {
    {"個のファイルを実行前に戻しました。", "", " files were put back as they were before the run."},
    {"個のファイルは実行前のままでした。", "", " files were as before the run already."},
    {"個のファイルは実行後に変更されたか見つからないため、そのままにしました。", "",
     " files were changed since the run or are missing: left as they are."},
};

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool JapaneseLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return StartsWith(value, "ja");
  }
  return false;
}

std::string EnglishRunMessage(const std::string& japanese, bool dry_run) {
  std::string text;  // with "\r\n" as "\n"
  for (size_t i = 0; i < japanese.size(); ++i) {
    if (japanese[i] == '\r' && i + 1 < japanese.size() && japanese[i + 1] == '\n') continue;
    text += japanese[i];
  }
  for (const FixedMessage& fixed : kFixed) {
    std::string known;
    for (const char* c = fixed.japanese; *c; ++c) {
      if (*c != '\r') known += *c;
    }
    if (text == known) return fixed.english;
  }

  for (const CountMessage& count : kCounts) {
    if (EndsWith(text, count.japanese_after)) {
      const std::string number = text.substr(0, text.size() - std::string_view(count.japanese_after).size());
      if (AllDigits(number)) return count.english_before + number + count.english_after;
    }
  }
  // "このフォルダには、さらに前の実行<r>回分の記録があります。もう一度元に戻すと、その前に戻ります。"
  constexpr std::string_view kEarlierBegin = "このフォルダには、さらに前の実行";
  constexpr std::string_view kEarlierEnd = "回分の記録があります。もう一度元に戻すと、その前に戻ります。";
  if (StartsWith(text, kEarlierBegin) && EndsWith(text, kEarlierEnd) &&
      text.size() > kEarlierBegin.size() + kEarlierEnd.size()) {
    const std::string runs = text.substr(kEarlierBegin.size(),
                                         text.size() - kEarlierBegin.size() - kEarlierEnd.size());
    if (AllDigits(runs)) {
      return "The folder keeps the way back from " + runs +
             " earlier runs: undo again to go back before them.";
    }
  }
  // "<n>個の選択ファイルのうち\n<m>件にGPS情報を付加・更新しました", and with 地名を付加しました
  // for photos named from their own positions.
  constexpr std::string_view kSelected = "個の選択ファイルのうち\n";
  const size_t selected_end = text.find(kSelected);
  const std::pair<std::string_view, std::string_view> tallies[] = {
      {"件にGPS情報を付加・更新しました", " GPS information."}, {"件に地名を付加しました", " place names."}};
  for (const auto& [tally, what] : tallies) {
    if (selected_end == std::string::npos || !EndsWith(text, tally)) continue;
    const std::string selected = text.substr(0, selected_end);
    const size_t count_begin = selected_end + kSelected.size();
    const std::string count = text.substr(count_begin, text.size() - tally.size() - count_begin);
    return count + " of the " + selected + " selected files " +
           (dry_run ? "would receive" : "received") + std::string(what);
  }
  // "<name>が見つかりません！", "<name>には位置の記録がありません。",
  // "<path>\nはメーカノートのデータ形式が不明です。"
  const std::pair<std::string_view, std::string_view> suffixes[] = {
      {"が見つかりません！", ": not found!"},
      {"には位置の記録がありません。", " holds no track point."},
      {"\nはメーカノートのデータ形式が不明です。",
       "\nhas a MakerNote in an unknown format."},
  };
  for (const auto& [suffix, english] : suffixes) {
    if (EndsWith(text, suffix)) return text.substr(0, text.size() - suffix.size()) + std::string(english);
  }
  // "エラー：<path>\nExifが６５ＫＢ以上になりました。\nファイルは変更されていません。"
  constexpr std::string_view kErrorBegin = "エラー：";
  constexpr std::string_view kTooLargeEnd =
      "\nExifが６５ＫＢ以上になりました。\nファイルは変更されていません。";
  if (StartsWith(text, kErrorBegin) && EndsWith(text, kTooLargeEnd) &&
      text.size() >= kErrorBegin.size() + kTooLargeEnd.size()) {
    return "Error: " +
           text.substr(kErrorBegin.size(), text.size() - kErrorBegin.size() - kTooLargeEnd.size()) +
           "\nThe Exif segment would reach 65 KB.\nThe file has not been changed.";
  }
  // "時差「<zone>」を読み取れません。\n..."
  constexpr std::string_view kZoneBegin = "時差「";
  constexpr std::string_view kZoneEnd = "」を読み取れません。";
  if (StartsWith(text, kZoneBegin)) {
    const size_t end = text.find(kZoneEnd);
    if (end != std::string::npos) {
      return "The time zone \"" + text.substr(kZoneBegin.size(), end - kZoneBegin.size()) +
             "\" cannot be read.\nGive it as +9:00 or -3:30.";
    }
  }
  if (StartsWith(text, "カメラ時計のずれ（")) {
    return "The camera clock's deviation is out of range.\nHours 0 to 24, minutes and seconds 0 "
           "to 59.";
  }
  return japanese;
}

}  // namespace viva
