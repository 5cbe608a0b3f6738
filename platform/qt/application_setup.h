// The look of every form on Qt, fixed so that a form looks the same on every
// machine whatever the desktop's theme, and in whatever program runs it: the
// "Windows" widget style, an explicit palette and the fonts loaded from the
// Debian packages that hold them (platform/qt/form_fonts.h). A form puts
// them on its own widgets and boxes; prepare_application() puts them on a
// whole application as well, with Qt's own Brazilian Portuguese translation,
// so that what else a program shows (another module's form, a text box's
// menu) matches. Also the mapping of the module description's fonts and
// colours.
//
// Threading: the GUI thread, after the QApplication exists.
#ifndef PLATFORM_QT_APPLICATION_SETUP_H_
#define PLATFORM_QT_APPLICATION_SETUP_H_

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "platform/form/module_description.h"

class QApplication;
class QStyle;
class QWidget;

namespace vantrexo::qt {

// The 3D face of buttons and frames (the system colour "3D face").
inline constexpr Rgb kButtonFace{240, 240, 240};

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

// The widget style of forms and boxes, one for the application; null when
// Qt cannot make it.
QStyle* form_style();

// Gives `root` and every widget inside it the form style (a widget's style,
// unlike its palette and font, is not passed on to the widgets inside it).
void give_form_style(QWidget* root);

// The font of a description: the family mapped to the fonts installed with
// the program, the size in pixels at 96 dots per inch so that text and
// geometry scale together.
QFont font_of(const Font& font);

// The font of dialogs on Windows ("MS Shell Dlg" 8.25), as font_of() maps it:
// forms without a font of their own and message boxes.
QFont dialog_font();

// An RGB colour, or the palette's colour for a system colour.
QColor colour_of(const Colour& colour, const QPalette& palette);

}  // namespace vantrexo::qt

#endif  // PLATFORM_QT_APPLICATION_SETUP_H_
