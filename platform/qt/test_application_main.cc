// The main of the window tests: GoogleTest inside a QApplication on Qt's
// offscreen platform (unless the environment names another), set up as the
// window's own main sets it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <iostream>
#include <string>

#include "platform/qt/application_setup.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Said as the window says it: the tests would see other fonts or English buttons.
  for (const std::string& missing : vantrexo::qt::prepare_application(app)) {
    std::cerr << "window tests: " << missing << std::endl;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
