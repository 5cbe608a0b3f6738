#include "platform/qt/form_fonts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QtEndian>

namespace vantrexo::qt {
namespace {

QByteArray tahoma() {
  QFile file(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The line Windows gives Tahoma at the forms' size, 11 pixels: ascent 11,
// descent 2. The file's own metrics say 9 and 2, too short for the accents
// of capitals.
TEST(FormFonts, TahomaHasTheLineWindowsGivesIt) {
  if (qGuiApp->devicePixelRatio() > 1.0) GTEST_SKIP() << "the bitmap size is drawn at 1x";
  ASSERT_TRUE(load_form_fonts().empty());
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  const QFontMetrics metrics(font);
  EXPECT_EQ(metrics.ascent(), 11);
  EXPECT_EQ(metrics.descent(), 2);
  font.setBold(true);
  EXPECT_EQ(QFontMetrics(font).ascent(), 11);
}

// Where the directory of a font's tables lists `tag`.
int record_of(const QByteArray& font, const char* tag) {
  for (int at = 12; at + 16 <= font.size(); at += 16) {
    if (font.mid(at, 4) == tag) return at;
  }
  return -1;
}

void put32(QByteArray& bytes, int at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Bytes that are not a whole font are refused, never read past their end.
TEST(FormFonts, BytesThatAreNotAWholeFontAreRefused) {
  const QByteArray font = tahoma();
  ASSERT_FALSE(font.isEmpty());
  ASSERT_TRUE(with_windows_line_metrics(font).has_value());
  const int os2 = record_of(font, "OS/2");
  const int eblc = record_of(font, "EBLC");
  ASSERT_GT(os2, 0);
  ASSERT_GT(eblc, 0);

  QByteArray more_tables = font;
  more_tables[4] = '\x7F';  // more tables than the bytes list
  QByteArray os2_outside = font;
  put32(os2_outside, os2 + 8, static_cast<quint32>(font.size()) - 8);
  QByteArray os2_short = font;
  put32(os2_short, os2 + 12, 40);
  QByteArray more_strikes = font;
  const auto eblc_at = static_cast<int>(qFromBigEndian<quint32>(font.constData() + eblc + 8));
  put32(more_strikes, eblc_at + 4, 0x01000000);
  for (const QByteArray& bytes : {QByteArray(), QByteArray("not a font"), font.left(12),
                                  more_tables, os2_outside, os2_short, more_strikes}) {
    EXPECT_FALSE(with_windows_line_metrics(bytes).has_value()) << bytes.size();
  }
}

}  // namespace
}  // namespace vantrexo::qt
