// Qt's own texts (the file and folder dialogs, the message boxes' buttons) in Japanese, as the
// window's are.
#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QTranslator>

#include <filesystem>

#include <gtest/gtest.h>

#include "window/window_dialogs.h"

namespace viva {
namespace {

TEST(JapaneseQtTexts, TheFileDialogsAndButtonsSpeakJapanese) {
  const std::filesystem::path folder =
      QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  if (!std::filesystem::exists(folder / "qtbase_ja.qm")) {
    EXPECT_EQ(JapaneseQtTexts(), nullptr) << "no translation to load";
    GTEST_SKIP() << "Qt's translations are not installed (apt install qt6-translations-l10n)";
  }
  const std::unique_ptr<QTranslator> texts = JapaneseQtTexts();
  ASSERT_NE(texts, nullptr);
  ASSERT_TRUE(QCoreApplication::installTranslator(texts.get()));
  const QString look_in = QFileDialog::tr("Look in:");
  const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
  QCoreApplication::removeTranslator(texts.get());
  EXPECT_EQ(look_in, QStringLiteral("アドレス:"));
  EXPECT_EQ(cancel, QStringLiteral("キャンセル"));
  EXPECT_EQ(QFileDialog::tr("Look in:"), QStringLiteral("Look in:")) << "removed again";
}

}  // namespace
}  // namespace viva
