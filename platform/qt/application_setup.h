// The look of every form on Qt, fixed so that a form looks the same on every
// machine whatever the desktop's theme: the "Windows" widget style, an
// explicit palette, the fonts loaded from the Debian packages that hold them,
// and Qt's own Brazilian Portuguese translation (message-box buttons "Sim",
// "Não"). Also the mapping of the module description's fonts and colours.
//
// Threading: the GUI thread, after the QApplication exists.
#ifndef PLATFORM_QT_APPLICATION_SETUP_H_
#define PLATFORM_QT_APPLICATION_SETUP_H_

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/form/module_description.h"

class QApplication;

namespace vantrexo::qt {

// The 3D face of buttons and frames (the system colour "3D face").
inline constexpr Rgb kButtonFace{240, 240, 240};

// A file the forms' look needs, and the Debian package that installs it.
struct RequiredFile {
  const char* path;
  const char* package;
};

// The font files the forms are drawn with, where their packages put them.
std::span<const RequiredFile> form_font_files();

// Adds the fonts to the application's font database. Returns one line for
// each that could not be loaded, naming the file and its package.
std::vector<std::string> load_fonts(std::span<const RequiredFile> fonts);

// Installs Qt's Brazilian Portuguese translation from `folder` (Qt's own
// translations folder by default). Returns a line naming the missing file and
// its package when it is not there.
std::optional<std::string> load_translation(QApplication& app, const QString& folder = {});

// Sets style, palette, fonts and translation on the application. Returns
// what could not be loaded (a font file or the translation), one line each;
// the form still works, with a substitute font or English buttons.
std::vector<std::string> prepare_application(QApplication& app);

// The fixed palette of forms and boxes.
QPalette form_palette();

// The font of a description: the family mapped to the fonts installed with
// the program, the size in pixels at 96 dots per inch so that text and
// geometry scale together.
QFont font_of(const Font& font);

// An RGB colour, or the palette's colour for a system colour.
QColor colour_of(const Colour& colour, const QPalette& palette);

}  // namespace vantrexo::qt

#endif  // PLATFORM_QT_APPLICATION_SETUP_H_
