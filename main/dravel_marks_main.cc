// DRAVEL_MARKS: the form "Exclui Produtos por Marca" in a window. Starts the
// Qt form runtime, runs the form program until its form has ended, closes
// the data files and exits with the runner's result. The forms of other
// modules it calls are loaded from the module folder. Without a display it
// says so in one line and exits 1. No options beyond Qt's own.
#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "main/dravel_marks_window.h"
#include "platform/qt/application_setup.h"

namespace {

constexpr const char* kName = "DRAVEL_MARKS";

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// While Qt connects to the display, its messages are held back; a fatal one
// (no display to be reached) ends the process with one line.
std::string held_back;

void start_up_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toStdString();
  if (type != QtFatalMsg) {
    if (held_back.empty()) held_back = text.substr(0, text.find('\n'));
    return;
  }
  const std::string reason = held_back.empty() ? text.substr(0, text.find('\n')) : held_back;
  std::cerr << kName << ": cannot open the display: " << reason << std::endl;
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    std::cerr << kName << ": no display (neither DISPLAY nor WAYLAND_DISPLAY is set)" << std::endl;
    return 1;
  }
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  // The window's class (WM_CLASS) is the program's name however it was
  // started, and on Wayland the window names its desktop entry: the desktop
  // then shows the menu entry's icon for it.
  QCoreApplication::setApplicationName(QString::fromLatin1(kName));
  QGuiApplication::setDesktopFileName(QStringLiteral(VANTREXO_APPLICATION_ID));
  qInstallMessageHandler(start_up_messages);
  QApplication app(argc, argv);
  qInstallMessageHandler(nullptr);
  held_back.clear();
  // A missing font or translation is named, with the package that has it;
  // the window opens all the same.
  for (const std::string& missing : vantrexo::qt::prepare_application(app)) {
    std::cerr << kName << ": " << missing << std::endl;
  }
  try {
    const auto window = dravel::make_dravel_marks_window(nullptr, std::cerr);
    window->run();
    // The window, and with it every data file the program holds open, is
    // gone before the process ends.
    return 0;
  } catch (const std::exception& e) {
    std::cerr << kName << ": " << e.what() << std::endl;
    return 1;
  }
}
