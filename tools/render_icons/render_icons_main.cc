// render-icons SVG NAME FOLDER SIZE...: draws the SVG picture with Qt Svg at
// each SIZE (pixels, square) and writes FOLDER/SIZExSIZE/apps/NAME.png, the
// layout of an icon theme. Exit 0 when every picture is written, 1 when the
// SVG cannot be read or a picture cannot be written, 2 for a wrong argument.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <iostream>
#include <vector>

namespace {

constexpr int kLargest = 1024;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: render-icons SVG NAME FOLDER SIZE..." << std::endl;
    return 2;
  }
  std::vector<int> sizes;
  for (int i = 4; i < argc; ++i) {
    bool number = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&number);
    if (!number || size < 1 || size > kLargest) {
      std::cerr << "render-icons: " << argv[i] << ": not a size from 1 to " << kLargest
                << std::endl;
      return 2;
    }
    sizes.push_back(size);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::cerr << "render-icons: " << argv[1] << ": not a picture Qt Svg can draw" << std::endl;
    return 1;
  }
  const QString name = QString::fromLocal8Bit(argv[2]);
  const QDir folder(QString::fromLocal8Bit(argv[3]));
  for (const int size : sizes) {
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    const QString apps = QStringLiteral("%1x%1/apps").arg(size);
    const QString file = folder.filePath(apps + "/" + name + ".png");
    if (!folder.mkpath(apps) || !picture.save(file, "PNG")) {
      std::cerr << "render-icons: " << file.toStdString() << ": cannot write the picture"
                << std::endl;
      return 1;
    }
  }
  return 0;
}
