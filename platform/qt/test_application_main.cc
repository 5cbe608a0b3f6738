// The main of the window tests: GoogleTest inside a QApplication on Qt's
// offscreen platform (unless the environment names another), set up as the
// window's own main sets it up, on a screen of 1280 x 800 pixels (the
// offscreen platform's own is 800 x 600).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <iostream>
#include <string>

#include "platform/qt/application_setup.h"

int main(int argc, char** argv) {
  QTemporaryDir screens;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if ((platform.isEmpty() || platform == "offscreen") && screens.isValid()) {
    QFile layout(screens.filePath(QStringLiteral("screen.json")));
    if (layout.open(QIODevice::WriteOnly) &&
        layout.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280,
                         "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") >
            0) {
      layout.close();
      qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + layout.fileName().toLocal8Bit());
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Said as the window says it: the tests would see other fonts or English buttons.
  for (const std::string& missing : vantrexo::qt::prepare_application(app)) {
    std::cerr << "window tests: " << missing << std::endl;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
