// What the application set-up says when a font file or the translation is
// missing: one line each, naming the file and the Debian package that has it.
#include "platform/qt/application_setup.h"
#include "platform/qt/form_fonts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <fstream>

namespace vantrexo::qt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ApplicationSetup, EachFontThatCannotBeLoadedIsNamedWithItsPackage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string not_a_font = (dir.path() + "/broken.ttf").toStdString();
  std::ofstream(not_a_font) << "not a font";
  const std::string absent = (dir.path() + "/tahomabd.ttf").toStdString();

  const FontFile present = form_font_files().front();
  const FontFile fonts[] = {present,
                            {absent.c_str(), "fonts-wine", true},
                            {not_a_font.c_str(), "fonts-liberation", false}};
  EXPECT_THAT(load_fonts(fonts), ElementsAre("font " + absent +
                                                 " not found (Debian package fonts-wine); another "
                                                 "font is used",
                                             "font " + not_a_font +
                                                 " cannot be read (Debian package "
                                                 "fonts-liberation); another font is used"));
  // Every font the forms use is installed here (make deps), so none is named.
  EXPECT_THAT(load_fonts(form_font_files()), IsEmpty());
}

TEST(ApplicationSetup, AMissingTranslationIsNamedWithItsPackage) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  auto* app = qobject_cast<QApplication*>(QApplication::instance());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(load_translation(*app, empty.path()),
            "translation " + empty.path().toStdString() +
                "/qtbase_pt_BR.qm not found (Debian package qt6-translations-l10n); boxes show "
                "English buttons");
  EXPECT_EQ(load_translation(*app), std::nullopt);
}

}  // namespace
}  // namespace vantrexo::qt
