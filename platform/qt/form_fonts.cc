/*
 * Adds the fonts the forms use to Qt's application fonts, reading each from the file its Debian
 * package installs. Files marked windows_metrics first have their line metrics rewritten by
 * with_windows_line_metrics, which uses FontBytes to find the hhea, OS/2, head and EBLC tables and
 * patch them in a copy of the bytes. load_fonts turns each file that fails into one line naming it
 * and its package. load_form_fonts runs that once for each QCoreApplication and keeps the lines.
 */
#include "platform/qt/form_fonts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPointer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vantrexo::qt {
namespace {

// Tahoma from fonts-wine; DejaVu Sans (fonts-dejavu-core), the metric
// cousin of Verdana; Liberation Sans (fonts-liberation) for bold texts on
// scaled screens.
constexpr std::array<FontFile, 5> kFontFiles = {{
    {"/usr/share/wine/fonts/tahoma.ttf", "fonts-wine", true},
    {"/usr/share/wine/fonts/tahomabd.ttf", "fonts-wine", true},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "fonts-dejavu-core", false},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core", false},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", "fonts-liberation", false},
}};

// Big-endian fields of a font's tables, each read or written only inside
// the bytes it was given.
class FontBytes {
 public:
  // Holds a reference, so writes land in the caller's array.
  explicit FontBytes(QByteArray& bytes) : bytes_(bytes) {}

  // Summed in 64 bits so that a large offset plus length cannot wrap around and pass the check.
  bool fits(std::uint64_t at, std::uint64_t size) const {
    return at + size <= static_cast<std::uint64_t>(bytes_.size());
  }
  // No bounds check here; callers check fits first, through table's size argument.
  std::uint32_t u8(std::uint32_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }
  std::uint32_t u16(std::uint32_t at) const { return u8(at) << 8 | u8(at + 1); }
  std::uint32_t u32(std::uint32_t at) const { return u16(at) << 16 | u16(at + 2); }
  // Keeps the low byte only, so a negative value is stored in two's complement: -5 becomes 0xFB.
  void put8(std::uint32_t at, int value) { bytes_[at] = static_cast<char>(value & 0xFF); }
  void put16(std::uint32_t at, int value) {
    put8(at, value >> 8);
    put8(at + 1, value);
  }

  // A table of the font: absent, or where it begins. Nothing when the
  // table, or the directory that lists it, is not inside the bytes or is
  // shorter than `size`.
  struct Table {
    // present false means the font has no such table, unlike nullopt, which means the font is
    // malformed.
    bool present = false;
    std::uint32_t at = 0;
    std::uint32_t length = 0;
  };
  // The directory holds a 12-byte header with the table count at offset 4, then one 16-byte record
  // per table: tag, checksum, offset at +8 and length at +12.
  std::optional<Table> table(const char (&tag)[5], std::uint32_t size) const {
    if (!fits(0, 12)) return std::nullopt;
    const std::uint32_t count = u16(4);
    if (!fits(12, 16ULL * count)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t record = 12 + 16 * i;
      if (bytes_.mid(record, 4) != QByteArray(tag, 4)) continue;
      const std::uint32_t offset = u32(record + 8);
      const std::uint32_t length = u32(record + 12);
      // Requiring at least `size` bytes lets callers read their fields without further checks.
      if (length < size || !fits(offset, length)) return std::nullopt;
      return Table{true, offset, length};
    }
    return Table{};
  }

 private:
  QByteArray& bytes_;
};

// Offsets inside the tables.
constexpr std::uint32_t kHeadUnitsPerEm = 18;
constexpr std::uint32_t kHheaAscender = 4, kHheaDescender = 6, kHheaLineGap = 8;
constexpr std::uint32_t kOs2FsSelection = 62, kOs2WinAscent = 74, kOs2WinDescent = 76;
constexpr std::uint32_t kUseTypoMetrics = 1U << 7;
constexpr std::uint32_t kEblcSizeCount = 4, kEblcSizes = 8, kEblcSizeLength = 48;
constexpr std::uint32_t kStrikeAscender = 16, kStrikeDescender = 17, kStrikePpemY = 45;

// Example: 2000 units at 11 ppem with 2048 units per em gives 10.74, rounded to 11.
int scaled(std::uint32_t units, std::uint32_t ppem, std::uint32_t units_per_em) {
  const long value = std::lround(static_cast<double>(units) * ppem / units_per_em);
  return static_cast<int>(std::clamp(value, 0L, 127L));  // a strike holds them in a signed byte
}

// Fails when the file cannot be opened or when Qt rejects the data (an id below 0); a failed
// rewrite falls back to the original bytes.
bool add_font(const FontFile& file) {
  QFile in(QString::fromLocal8Bit(file.path));
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  if (file.windows_metrics) {
    if (std::optional<QByteArray> windows = with_windows_line_metrics(bytes)) bytes = *windows;
  }
  return QFontDatabase::addApplicationFontFromData(bytes) >= 0;
}

}  // namespace

// Takes the font by value, so a refused rewrite leaves the caller's bytes untouched.
std::optional<QByteArray> with_windows_line_metrics(QByteArray font) {
  FontBytes f(font);
  const auto head = f.table("head", kHeadUnitsPerEm + 2);
  const auto hhea = f.table("hhea", kHheaLineGap + 2);
  const auto os2 = f.table("OS/2", kOs2WinDescent + 2);
  const auto eblc = f.table("EBLC", kEblcSizes);
  // A missing EBLC table is allowed (strikes stays 0); a malformed one is not.
  if (!head || !hhea || !os2 || !eblc || !head->present || !hhea->present || !os2->present) {
    return std::nullopt;
  }
  const std::uint32_t units_per_em = f.u16(head->at + kHeadUnitsPerEm);
  const std::uint32_t win_ascent = f.u16(os2->at + kOs2WinAscent);
  const std::uint32_t win_descent = f.u16(os2->at + kOs2WinDescent);
  const std::uint32_t strikes = eblc->present ? f.u32(eblc->at + kEblcSizeCount) : 0;
  // Rejects a zero units-per-em, which would divide by zero in scaled, and ascents or descents
  // that would not fit the signed hhea fields. It also rejects strike records that would run past
  // the end of the EBLC table.
  if (units_per_em == 0 || win_ascent > 0x7FFF || win_descent > 0x7FFF ||
      kEblcSizes + static_cast<std::uint64_t>(strikes) * kEblcSizeLength > eblc->length) {
    return std::nullopt;
  }

  // hhea now carries the Windows ascent and descent with no line gap, so Qt's line height matches
  // the OS/2 values.
  f.put16(hhea->at + kHheaAscender, static_cast<int>(win_ascent));
  f.put16(hhea->at + kHheaDescender, -static_cast<int>(win_descent));
  f.put16(hhea->at + kHheaLineGap, 0);
  // Clears the use-typo-metrics bit so that the typo metrics are not used in place of the values
  // set above.
  f.put16(os2->at + kOs2FsSelection,
          static_cast<int>(f.u16(os2->at + kOs2FsSelection) & ~kUseTypoMetrics));
  // The bitmap strikes: their line metrics are what a text of their size
  // is laid out with.
  for (std::uint32_t i = 0; i < strikes; ++i) {
    // Each size record is 48 bytes long and follows the 8-byte EBLC header.
    const std::uint32_t strike = eblc->at + kEblcSizes + i * kEblcSizeLength;
    const std::uint32_t ppem = f.u8(strike + kStrikePpemY);
    f.put8(strike + kStrikeAscender, scaled(win_ascent, ppem, units_per_em));
    f.put8(strike + kStrikeDescender, -scaled(win_descent, ppem, units_per_em));
  }
  return font;
}

std::span<const FontFile> form_font_files() { return kFontFiles; }

std::vector<std::string> load_fonts(std::span<const FontFile> fonts) {
  std::vector<std::string> missing;
  for (const FontFile& font : fonts) {
    if (add_font(font)) continue;
    // Checking that the file exists tells a missing file apart from one that exists but could not
    // be loaded.
    missing.push_back("font " + std::string(font.path) +
                      (QFileInfo::exists(QString::fromLocal8Bit(font.path)) ? " cannot be read"
                                                                             : " not found") +
                      " (Debian package " + font.package + "); another font is used");
  }
  return missing;
}

const std::vector<std::string>& load_form_fonts() {
  // Application fonts belong to the application: loaded again for a new one.
  static QPointer<QCoreApplication> loaded_for;
  static std::vector<std::string> missing;
  // The QPointer becomes null once its application is destroyed, so a new application loads the
  // fonts again; the same one gets the kept lines.
  if (!loaded_for.isNull() && loaded_for == QCoreApplication::instance()) return missing;
  loaded_for = QCoreApplication::instance();
  missing = load_fonts(kFontFiles);
  return missing;
}

}  // namespace vantrexo::qt
