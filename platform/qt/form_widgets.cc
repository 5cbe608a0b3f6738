#include "platform/qt/form_widgets.h"

#include <QFile>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "platform/text/cp1252.h"

namespace vantrexo::qt {
namespace {

// The 3D colours of borders: shadow, highlight, dark edge.
const QColor kShadow(160, 160, 160);
const QColor kHighlight(255, 255, 255);
const QColor kDarkEdge(105, 105, 105);
constexpr int kCaptionIndent = 7;
// How much narrower a space may be made to keep a display field's text on
// its line.
constexpr qreal kSpaceGiven = 2;

QImage render_svg(const QString& resource, QSize size, qreal scale) {
  QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(resource);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  image.setDevicePixelRatio(scale);
  return image;
}

// Where the characters of Windows-1252 reach above and below the baseline,
// in pixels, drawn in `font` on a screen of `scale`: measured on their
// pixels, as that screen gets them.
struct Ink {
  qreal above = 0;
  qreal below = 0;
};

Ink repertoire_ink(const QFont& font, qreal scale) {
  static std::map<std::pair<QString, qreal>, Ink> measured;
  const auto key = std::make_pair(font.key(), scale);
  if (const auto it = measured.find(key); it != measured.end()) return it->second;

  static const QString repertoire = [] {
    std::string bytes;
    for (int b = 0x21; b <= 0xFF; ++b) {
      if (b != 0x7F && b != 0xA0 && b != 0xAD) bytes += static_cast<char>(b);
    }
    return QString::fromStdString(cp1252_to_utf8(bytes));
  }();
  const int size = std::max(font.pixelSize(), 1);
  const int baseline = 2 * size;  // room above and below for any of them
  QImage image(QSize(4 * size, 4 * size) * scale, QImage::Format_RGB32);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    // One on top of another: only the rows they reach count.
    for (const QChar c : repertoire) p.drawText(QPointF(size, baseline), QString(c));
  }
  int top = image.height();
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (row[x] != qRgb(255, 255, 255)) {
        top = std::min(top, y);
        bottom = y;
        break;
      }
    }
  }
  const qreal base = baseline * scale;
  const Ink ink = bottom < 0 ? Ink{} : Ink{(base - top) / scale, (bottom + 1 - base) / scale};
  measured.emplace(key, ink);
  return ink;
}

}  // namespace

OneLine one_line(const QFont& font, int inner_height, qreal scale) {
  for (int size = font.pixelSize(); size > 1; --size) {
    QFont sized = font;
    sized.setPixelSize(size);
    const Ink ink = repertoire_ink(sized, scale);
    const int lowest = static_cast<int>(std::ceil(ink.above));
    const int highest = static_cast<int>(std::floor(inner_height - ink.below));
    if (lowest <= highest) {
      const auto centred =
          static_cast<int>(std::lround((inner_height + ink.above - ink.below) / 2));
      return {sized, std::clamp(centred, lowest, highest)};
    }
  }
  return {font, QFontMetrics(font).ascent()};  // no size fits: as the font sets it
}

QFont narrowed(QFont font, const QString& text, qreal width, const QPaintDevice* device) {
  const auto advance = [&] { return QFontMetricsF(font, device).horizontalAdvance(text); };
  qreal now = advance();
  if (text.isEmpty() || now <= width) return font;
  // In whole pixels, so that no letter moves on its own: the spaces first,
  // by up to two pixels each; then every letter a pixel closer when the
  // text needs that much anyway.
  if (const auto spaces = text.count(QLatin1Char(' ')); spaces > 0) {
    font.setWordSpacing(-std::min<qreal>(kSpaceGiven, std::ceil((now - width) / spaces)));
    now = advance();
  }
  if (now - width >= text.size() - 1) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    now = advance();
  }
  // Then narrower letters, from about the width they need until it fits.
  for (int stretch = std::min(99, static_cast<int>(100 * width / now)); now > width && stretch > 0;
       --stretch) {
    font.setStretch(stretch);
    now = advance();
  }
  return font;
}

FrameBox::FrameBox(QWidget* parent, QColor foreground, QColor background, Alignment alignment)
    : QWidget(parent), foreground_(foreground), background_(background), alignment_(alignment) {}

void FrameBox::set_caption(const QString& caption) {
  caption_ = caption;
  update();
}

void FrameBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  const QFontMetrics metrics(font());
  const int top = caption_.isEmpty() ? 0 : metrics.height() / 2;
  // The etched single line: a shadow line, a highlight line inside it. A
  // frame with a colour of its own draws the line in that colour.
  const QColor line = foreground_ == palette().color(QPalette::WindowText) ? kShadow : foreground_;
  p.setPen(line);
  p.drawRect(0, top, width() - 2, height() - top - 2);
  p.setPen(kHighlight);
  p.drawLine(1, top + 1, width() - 3, top + 1);
  p.drawLine(1, top + 1, 1, height() - 3);
  p.drawLine(0, height() - 1, width() - 1, height() - 1);
  p.drawLine(width() - 1, top, width() - 1, height() - 1);
  if (caption_.isEmpty()) return;
  const int text_width = metrics.horizontalAdvance(caption_);
  const int x = alignment_ == Alignment::centre ? (width() - text_width) / 2 : kCaptionIndent;
  const QRect text_rect(x, 0, text_width, metrics.height());
  p.fillRect(text_rect, background_);
  p.setPen(foreground_);
  p.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption_);
}

StaticText::StaticText(QWidget* parent, QColor foreground, std::optional<QColor> background,
                       bool border)
    : QWidget(parent), foreground_(foreground), background_(background), border_(border) {}

void StaticText::set_text(const QString& text) {
  text_ = text;
  update();
}

void StaticText::set_one_line(int baseline) {
  baseline_ = baseline;
  update();
}

QRect StaticText::inside() const {
  // The text keeps a pixel from the border on its left, as on Windows.
  return border_ ? rect().adjusted(kBoxBorder + 1, kBoxBorder, -kBoxBorder, -kBoxBorder) : rect();
}

void StaticText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (background_) p.fillRect(rect(), *background_);
  const QRect inner = inside();
  if (border_) {
    // Sunken, like the text box beside it.
    const int r = width() - 1;
    const int b = height() - 1;
    p.setPen(kShadow);
    p.drawLine(0, 0, r - 1, 0);
    p.drawLine(0, 0, 0, b - 1);
    p.setPen(kDarkEdge);
    p.drawLine(1, 1, r - 2, 1);
    p.drawLine(1, 1, 1, b - 2);
    p.setPen(kHighlight);
    p.drawLine(0, b, r, b);
    p.drawLine(r, 0, r, b);
  }
  // The colours stay as set whether or not the control is enabled.
  p.setPen(foreground_);
  if (!baseline_) {
    p.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
    return;
  }
  p.setFont(narrowed(font(), text_, inner.width(), this));
  p.drawText(QPointF(inner.left(), inner.top() + *baseline_), text_);
}

PictureBox::PictureBox(QWidget* parent, QString resource)
    : QWidget(parent), resource_(std::move(resource)) {}

void PictureBox::paintEvent(QPaintEvent*) {
  // Drawn at the screen's own scale, and never greyed when disabled.
  QPainter p(this);
  p.drawImage(QPoint(0, 0), render_svg(resource_, size(), devicePixelRatioF()));
}

QString picture_resource(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const QString path = QStringLiteral(":/pictures/%1.svg").arg(QString::fromStdString(upper));
  return QFile::exists(path) ? path : QString();
}

QIcon picture_icon(const QString& resource, QSize size, std::optional<QColor> transparent) {
  QIcon icon;
  for (const qreal scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
    QImage image = render_svg(resource, size, scale);
    if (transparent) {
      const QRgb key = transparent->rgb();
      for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          if (row[x] == key) row[x] = qRgba(0, 0, 0, 0);
        }
      }
    }
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QValidator::State Cp1252Validator::validate(QString& input, int&) const {
  return utf8_to_cp1252(input.toStdString()) ? Acceptable : Invalid;
}

}  // namespace vantrexo::qt
