// The fonts the forms are drawn with, loaded by path from the Debian
// packages that hold them: Tahoma from fonts-wine, DejaVu Sans (the metric
// cousin of Verdana) and Liberation Sans Bold. The forms load them
// themselves, so a form looks the same in a program that set up nothing.
//
// Tahoma is loaded with the line metrics Windows gives it. The file's own
// ascent and descent (its typographic metrics, and those of its bitmap
// strikes) are shorter: at 11 pixels they leave the accents of capitals
// above the line, where a box's border covers them. Windows takes a line
// from usWinAscent and usWinDescent instead, 11 and 2 pixels at that size,
// and every character of the code page lies inside it.
//
// Threading: the GUI thread, after the QApplication exists.
#ifndef PLATFORM_QT_FORM_FONTS_H_
#define PLATFORM_QT_FORM_FONTS_H_

#include <QByteArray>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrexo::qt {

// A font file the forms are drawn with, the Debian package that installs
// it, and whether it stands in for a font of Windows (and so gets the line
// metrics Windows gives that font).
struct FontFile {
  const char* path;
  const char* package;
  bool windows_metrics;
};

// The font files the forms are drawn with, where their packages put them.
std::span<const FontFile> form_font_files();

// Adds the fonts to the application's font database. Returns one line for
// each that could not be loaded, naming the file and its package.
std::vector<std::string> load_fonts(std::span<const FontFile> fonts);

// Loads the forms' fonts once per application; later calls only repeat the
// answer: what could not be loaded, one line each (texts then take a
// substitute).
const std::vector<std::string>& load_form_fonts();

// A TrueType font's bytes with the line metrics Windows takes from it: the
// horizontal header's ascent and descent set to the OS/2 table's
// usWinAscent and usWinDescent (and no line gap), the flag that asks for
// the typographic metrics instead cleared, and every bitmap strike's
// ascent and descent scaled from the same two values. Nothing when the
// bytes are not a font whose tables can be read.
std::optional<QByteArray> with_windows_line_metrics(QByteArray font);

}  // namespace vantrexo::qt

#endif  // PLATFORM_QT_FORM_FONTS_H_
