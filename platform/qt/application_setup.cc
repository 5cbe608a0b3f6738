#include "platform/qt/application_setup.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/qt/form_fonts.h"

namespace vantrexo::qt {
namespace {

constexpr const char* kStyle = "Windows";
constexpr const char* kTranslation = "qtbase_pt_BR.qm";
constexpr const char* kTranslationPackage = "qt6-translations-l10n";
constexpr const char* kTahoma = "Tahoma";
constexpr const char* kVerdanaStandIn = "DejaVu Sans";
constexpr const char* kBoldOnScaledScreens = "Liberation Sans";
constexpr double kDesignDpi = 96.0;

QColor rgb(const Rgb& c) { return QColor(c.r, c.g, c.b); }

}  // namespace

QPalette form_palette() {
  const QColor face = rgb(kButtonFace);
  const QColor black(0, 0, 0);
  const QColor white(255, 255, 255);
  QPalette p(black, face, white, QColor(160, 160, 160), QColor(160, 160, 160), black, white, white,
             face);
  p.setColor(QPalette::Midlight, QColor(227, 227, 227));
  p.setColor(QPalette::Shadow, QColor(105, 105, 105));
  p.setColor(QPalette::Highlight, QColor(0, 120, 215));
  p.setColor(QPalette::HighlightedText, white);
  p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  p.setColor(QPalette::ToolTipText, black);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, QColor(109, 109, 109));
  }
  return p;
}

QStyle* form_style() {
  // Made once for the application, which ends it.
  static QPointer<QStyle> style;
  if (style.isNull() && QCoreApplication::instance() != nullptr) {
    style = QStyleFactory::create(QString::fromLatin1(kStyle));
    if (!style.isNull()) style->setParent(QCoreApplication::instance());
  }
  return style.data();
}

void give_form_style(QWidget* root) {
  QStyle* style = form_style();
  if (root == nullptr || style == nullptr) return;
  root->setStyle(style);
  for (QWidget* w : root->findChildren<QWidget*>()) w->setStyle(style);
}

std::optional<std::string> load_translation(QApplication& app, const QString& folder) {
  const QString where =
      folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_", where)) {
    QApplication::installTranslator(translator);
    return std::nullopt;
  }
  delete translator;
  return "translation " + where.toStdString() + "/" + kTranslation + " not found (Debian package " +
         kTranslationPackage + "); boxes show English buttons";
}

std::vector<std::string> prepare_application(QApplication& app) {
  std::vector<std::string> missing = load_form_fonts();
  QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(kStyle)));
  QApplication::setPalette(form_palette());
  QApplication::setFont(dialog_font());
  if (auto line = load_translation(app)) missing.push_back(std::move(*line));
  return missing;
}

QFont font_of(const Font& font) {
  const std::string_view family = font.family;
  QString mapped = QString::fromLatin1(kTahoma);
  if (family == "Verdana") mapped = QString::fromLatin1(kVerdanaStandIn);
  // "MS Shell Dlg" and Tahoma both become Tahoma. At the form's own size
  // Tahoma is drawn without smoothing, from the bitmaps the font carries for
  // it and on whole-pixel advances, crisp as on the system the operators
  // know (smoothed advances set some letters together and others apart, and
  // a text measures other than it is drawn). Its bold outlines are no
  // heavier than the regular ones, so on a scaled (high-DPI) screen the bold
  // texts take Liberation Sans Bold, which is narrower and keeps every line.
  const bool scaled = qGuiApp != nullptr && qGuiApp->devicePixelRatio() > 1.0;
  if (mapped == QLatin1String(kTahoma) && font.bold && scaled) {
    mapped = QString::fromLatin1(kBoldOnScaledScreens);
  }
  QFont f(mapped);
  f.setPixelSize(static_cast<int>(std::lround(font.points * kDesignDpi / 72.0)));
  f.setBold(font.bold);
  if (mapped == QLatin1String(kTahoma) && !scaled) {
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
  }
  return f;
}

QFont dialog_font() { return font_of(Font{"MS Shell Dlg", 8.25, false}); }

QColor colour_of(const Colour& colour, const QPalette& palette) {
  switch (colour.system) {
    case SystemColour::window_text:
      return palette.color(QPalette::Active, QPalette::WindowText);
    case SystemColour::button_face:
      return palette.color(QPalette::Active, QPalette::Button);
    case SystemColour::window:
      return palette.color(QPalette::Active, QPalette::Base);
    case SystemColour::none:
      break;
  }
  return rgb(colour.rgb);
}

}  // namespace vantrexo::qt
