// What the window tests share: dialogs that the test answers, a window built at the designed
// resolution in a scratch folder, clicks on list rows, and track log bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include "support/builders.h"
#include "window/add_proc.h"
#include "window/window_dialogs.h"

namespace viva::testing {

// Records every box the window shows and answers it as the test says.
class ScriptedDialogs : public WindowDialogs {
 public:
  void Message(QWidget*, const QString& text) override {
    messages.push_back(text);
    if (on_message) on_message(text);
  }
  void Error(QWidget*, const QString& text) override { errors.push_back(text); }
  QuestionButton Question(QWidget*, const QString& text, QuestionButton default_button) override {
    question_texts.push_back(text);
    question_defaults.push_back(default_button);
    return answer;
  }
  QString OpenTrackLog(QWidget*) override { return track_log_choice; }
  QString ChooseSaveName(QWidget*) override { return save_name_choice; }
  QStringList MoreTrackLogs() override { return std::exchange(more_track_log_choice, {}); }

  std::vector<QString> messages;
  std::vector<QString> errors;
  std::vector<QString> question_texts;
  std::vector<QuestionButton> question_defaults;
  // Runs while a message is shown (the window can be looked at then).
  std::function<void(const QString&)> on_message;
  QuestionButton answer = QuestionButton::kAbort;
  QString track_log_choice;  // empty: the user cancels
  // The further files selected with track_log_choice, taken by the next choice.
  QStringList more_track_log_choice;
  QString save_name_choice;  // empty: the user cancels
};

inline QString Text(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Whether `label` of `window` shows `path` as the window means to, whatever the path's length: the
// whole path when it fits the label's width (measured in the window's font and in the label's
// own); otherwise "/.../" followed by as many of the path's last components as fit, at least the
// last one, the first of them being the last component that no longer fits.
inline ::testing::AssertionResult ShowsPath(const QWidget& window, const QLabel* label,
                                           const std::filesystem::path& path) {
  const QString shown = label->text();
  const QString full = QDir::toNativeSeparators(Text(path));
  const QFontMetrics window_metrics(window.font());
  const QFontMetrics label_metrics(label->font());
  const auto fits = [&](const QString& text) {
    return std::max(window_metrics.horizontalAdvance(text), label_metrics.horizontalAdvance(text)) <=
           label->width();
  };
  const auto failure = [&](const char* why) {
    return ::testing::AssertionFailure() << why << ": the label shows \"" << shown.toStdString()
                                         << "\" for \"" << full.toStdString() << "\" (width "
                                         << label->width() << ")";
  };
  if (fits(full)) {
    return shown == full ? ::testing::AssertionSuccess() : failure("the whole path fits");
  }
  const QChar separator = QDir::separator();
  const QStringList parts = full.split(separator, Qt::SkipEmptyParts);
  const QString marker = separator + QStringLiteral("...") + separator;
  QString expected = marker + parts.last();
  for (qsizetype kept = 2; kept < parts.size(); ++kept) {
    const QString candidate = marker + parts.mid(parts.size() - kept).join(separator);
    if (!fits(candidate)) break;
    expected = candidate;
  }
  if (!fits(expected)) {
    // Not even the marker and the name fit: the name stays whole, the marker may go.
    return shown.endsWith(parts.last()) ? ::testing::AssertionSuccess()
                                        : failure("the name must stay");
  }
  return shown == expected ? ::testing::AssertionSuccess()
                           : failure(("expected \"" + expected.toStdString() + "\"").c_str());
}

// A window at the designed resolution (120 dots per inch: designed pixels are screen pixels),
// showing `folder`, in a Japanese time zone unless told otherwise.
inline std::unique_ptr<TfrmMain> MakeWindow(ScriptedDialogs& dialogs,
                                            const std::filesystem::path& folder,
                                            int bias_minutes = -540, PhotoWriter writer = {}) {
  WindowOptions options;
  options.dialogs = &dialogs;
  options.standard_bias = [bias_minutes] { return bias_minutes; };
  options.dots_per_inch = 120;
  options.start_folder = Text(folder);
  options.writer = std::move(writer);
  return std::make_unique<TfrmMain>(std::move(options));
}

inline void ShowAndWait(QWidget& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The row of the file list that shows `name`, or null.
inline QListWidgetItem* Row(QListWidget* list, const QString& name) {
  const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.first();
}

// A click on a row of the file list, as the user makes it.
inline void ClickRow(QListWidget* list, const QString& name,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QListWidgetItem* item = Row(list, name);
  ASSERT_NE(item, nullptr) << name.toStdString();
  list->scrollToItem(item);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(item).center());
}

inline QStringList ListedNames(const QListWidget* list) {
  QStringList names;
  for (int row = 0; row < list->count(); ++row) names << list->item(row)->text();
  return names;
}

// One TRL16 record (support/builders.h).
inline std::vector<uint8_t> Trl16(uint32_t time, float latitude, float longitude, float altitude) {
  return Trl16Record(time, latitude, longitude, altitude);
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace viva::testing

// Failure messages show Qt texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}
