// DRAVEL_MARKS on a real X server, as an operator works it: an Xvfb of its
// own on a free display number, without a window manager (a kiosk, a thin
// client) and with one (openbox); the built executable in a process of its
// own on small data files; the operator's keys sent through the X server
// (xdotool), so they go where the X server's keyboard focus is, as real keys
// do. Without Xvfb and its tools a developer's machine skips these tests,
// saying so; under CI (CI=true) a skip is a failure.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/catalogue.h"
#include "data/record_layouts.h"
#include "main/test_records.h"
#include "platform/files/engine_test_support.h"
#include "platform/files/sqlite_store.h"
#include "platform/text/cp1252.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dravel::FileId;
using dravel::testing::history;
using dravel::testing::product;
using dravel::testing::record_of;
using ::testing::ElementsAre;
namespace layout = dravel::layout;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "OPERADOR";
constexpr const char* kTitle = "Exclui Produtos por Marca";
constexpr const char* kLookupTitle = "Pesquisa de Marcas";
constexpr auto kWait = std::chrono::seconds(15);  // for any one thing to happen

// The programs these tests need besides the one under test.
constexpr std::array<const char*, 5> kTools = {"Xvfb", "xdotool", "xprop", "xwininfo", "openbox"};

bool on_path(const std::string& program) {
  return std::system(("command -v '" + program + "' > /dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` every 50 ms until it holds or `kWait` has passed.
bool eventually(const std::function<bool()>& done) {
  const auto until = Clock::now() + kWait;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A program in a process of its own; ended (SIGTERM, then SIGKILL) with the
// object when it has not ended by itself.
class Process {
 public:
  // `environment` as NAME=VALUE; `output` takes its stdout and stderr.
  Process(std::vector<std::string> args, const std::vector<std::string>& environment,
          const fs::path& output, std::optional<int> report_fd = std::nullopt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (report_fd) posix_spawn_file_actions_adddup2(&actions, *report_fd, 3);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([this] { return exited(); })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  bool exited() {
    if (!exited_) exited_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return exited_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The environment of this process without what says which display or
// platform to use, with `extra` added.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("QT_", 0) == 0 ||
        name.rfind("VANTREXO_", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A rectangle of the screen, in its pixels.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The first word after `name` in xwininfo's output.
std::string field(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  if (at == std::string::npos) return {};
  std::istringstream rest(text.substr(at + name.size()));
  std::string word;
  rest >> word;
  return word;
}

// An X server of the test's own, 1280 x 800, on the first free display
// number (Xvfb chooses it), with openbox managing its windows when asked.
// It never resets: an X server resets when its last client leaves, and a
// client connecting meanwhile (the program, the window manager) is turned
// away.
class XServer {
 public:
  XServer(const fs::path& folder, bool window_manager) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                           "-nolisten", "tcp", "-noreset"},
                  environment_with({}), folder / "xvfb.log", report[1]);
    ::close(report[1]);
    std::string number;
    pollfd p{report[0], POLLIN, 0};
    char c = 0;
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 15000) == 1 &&
           ::read(report[0], &c, 1) == 1) {
      number += c;
    }
    ::close(report[0]);
    if (number.empty() || number.back() != '\n') return;
    display_ = ":" + number.substr(0, number.size() - 1);
    if (window_manager) {
      openbox_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                       environment_with({"DISPLAY=" + display_}), folder / "openbox.log");
      // Managing once it has announced itself on the root window.
      if (!eventually([this] {
            return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                   std::string::npos;
          })) {
        display_.clear();
      }
    }
  }
  bool ready() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // A command run against this display; its standard output.
  std::string run(const std::string& command) const {
    std::string out;
    FILE* pipe = ::popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
    return out;
  }
  // The visible windows titled `title`, by id.
  std::vector<std::string> windows(const std::string& title) const {
    std::istringstream ids(run("xdotool search --onlyvisible --name '^" + title + "$'"));
    std::vector<std::string> found;
    for (std::string id; ids >> id;) found.push_back(id);
    return found;
  }
  std::string focused_window() const {
    std::string id = run("xdotool getwindowfocus");
    id.erase(id.find_last_not_of('\n') + 1);
    return id;
  }
  // Where a window is on the screen with the frame the window manager put
  // round it (the top-level window that holds it): x, y, width, height.
  ScreenRect frame_of(std::string window) const {
    for (int depth = 0; depth < 8; ++depth) {
      const std::string tree = run("xwininfo -tree -id " + window);
      const std::string parent = field(tree, "Parent window id:");
      if (parent.empty() || parent == field(tree, "Root window id:")) break;
      window = parent;
    }
    const std::string info = run("xwininfo -id " + window);
    const auto number = [&](const char* name) { return std::atoi(field(info, name).c_str()); };
    return {number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
            number("Height:")};
  }
  // Keys as the keyboard sends them, to the window with the X server's focus.
  void keys(const std::string& names) const { run("xdotool key --delay 40 " + names); }
  void type(const std::string& text) const { run("xdotool type --delay 40 '" + text + "'"); }

 private:
  std::optional<Process> xvfb_;
  std::optional<Process> openbox_;
  std::string display_;
};

class DravelMarksDisplayTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (const char* tool : kTools) {
      if (on_path(tool)) continue;
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << tool << " is missing; `make deps` installs it";
      }
      GTEST_SKIP() << tool
                   << " is not installed (`make deps` installs it): the window on a real "
                      "X server is not tried";
    }
    load(FileId::paramet, {record_of(FileId::paramet, "1")});
    load(FileId::usuario, {record_of(FileId::usuario, kUser)});
    load(FileId::tabemar,
         {record_of(FileId::tabemar, "A01MARCA UM"),
          record_of(FileId::tabemar, *vantrexo::utf8_to_cp1252("B02COMERCIAL DE MÁQUINAS MGS"))});
    load(FileId::produto, {product("000010", "A01", "000001", "Produto dez"),
                           product("000020", "B02", "000001", "Produto vinte"),
                           product("000021", "B02", "000002", "Produto vinte e um")});
    load(FileId::histval, {history(layout::histval::record_length, "000010", "201901010001001"),
                           history(layout::histval::record_length, "000020", "201901010001001")});
    load(FileId::histmov, {history(layout::histmov::record_length, "000021", "201901010001001")});
    x_.emplace(folder_.path(), /*window_manager=*/GetParam());
    ASSERT_TRUE(x_->ready()) << slurp(folder_.path() / "xvfb.log")
                             << slurp(folder_.path() / "openbox.log");
  }
  void TearDown() override {
    program_.reset();
    x_.reset();
    if (HasFailure()) {
      std::cerr << "DRAVEL_MARKS said: " << slurp(folder_.path() / "DRAVEL_MARKS.log") << std::endl;
    }
  }

  void load(FileId file, const std::vector<std::string>& records) {
    const vrx::Status result = dravel::testing::load_under(folder_.path(), file, records);
    ASSERT_TRUE(result.ok()) << result.message();
  }
  std::vector<std::string> products() const {
    const auto found = dravel::testing::keys_under(folder_.path(), FileId::produto);
    EXPECT_TRUE(found.has_value()) << "cannot read PRODUTO";
    return found.value_or(std::vector<std::string>{});
  }

  // DRAVEL_MARKS on the test's display and data; up once its window is.
  void start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"DISPLAY=" + x_->display(),
                                    "VANTREXO_DRIVE=" + folder_.path().string(),
                                    std::string("VANTREXO_USUARIO=") + kUser};
    env.insert(env.end(), extra.begin(), extra.end());
    program_.emplace(std::vector<std::string>{VANTREXO_BINARY_DIR "/DRAVEL_MARKS"},
                     environment_with(env), folder_.path() / "DRAVEL_MARKS.log");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(eventually([this] { return x_->windows(kTitle).size() == 1; }))
        << "the window never came up";
    form_ = x_->windows(kTitle).front();
    ASSERT_TRUE(eventually([this] { return x_->focused_window() == form_; }))
        << "the window never had the keyboard";
  }
  // A box of the form comes up, has the keyboard, takes Enter and goes; the
  // form then has the keyboard again.
  void enter_in_the_box() {
    std::string box;
    ASSERT_TRUE(eventually([&] {
      for (const std::string& id : x_->windows(kTitle)) {
        if (id != form_ && x_->focused_window() == id) box = id;
      }
      return !box.empty();
    })) << "no box with the keyboard";
    x_->keys("Return");
    ASSERT_TRUE(eventually([&] { return x_->windows(kTitle).size() == 1; }));
    EXPECT_TRUE(eventually([&] { return x_->focused_window() == form_; }))
        << "the form did not get the keyboard back from the box";
  }

  vrx::testing::ScratchFolder folder_;
  std::optional<XServer> x_;
  std::optional<Process> program_;
  std::string form_;
};

// The brand picked in the lookup by keyboard, then Enter, Enter deletes it;
// after the box, the keyboard still works the form: Tab to the code, another
// brand, Enter, Enter.
TEST_P(DravelMarksDisplayTest, TheKeyboardWorksTheFormAfterTheLookupAndAfterABox) {
  start();
  x_->keys("Tab Tab Return");  // the search button
  std::string lookup;
  ASSERT_TRUE(eventually([&] {
    const auto found = x_->windows(kLookupTitle);
    if (found.size() == 1 && x_->focused_window() == found.front()) lookup = found.front();
    return !lookup.empty();
  })) << "the lookup list never had the keyboard";
  x_->type("comercial");
  x_->keys("Return");
  ASSERT_TRUE(eventually([&] { return x_->windows(kLookupTitle).empty(); }));
  EXPECT_TRUE(eventually([&] { return x_->focused_window() == form_; }))
      << "the form did not get the keyboard back from the lookup";

  x_->keys("Return Return");  // the brand shown and on to "Exclui Produtos"; delete
  enter_in_the_box();         // "Fim da Eliminações !!!"
  EXPECT_THAT(products(), ElementsAre("000010"));

  x_->keys("Tab Tab");  // from "Exclui Produtos" past the search button to the code
  x_->type("A01");
  x_->keys("Return Return");
  enter_in_the_box();
  EXPECT_THAT(products(), ElementsAre());
}

// On the 1280 x 800 screen scaled twice (640 x 400 to the form) the window
// opens on the screen, frame and all, pushed from its stored position, 438,
// 228, only as far as it takes.
TEST_P(DravelMarksDisplayTest, ScaledTwiceTheWindowOpensOnTheScreen) {
  start({"QT_SCALE_FACTOR=2"});
  ScreenRect frame;
  EXPECT_TRUE(eventually([&] {
    frame = x_->frame_of(form_);
    return frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= 1280 &&
           frame.y + frame.height <= 800;
  })) << "frame at "
      << frame.x << "," << frame.y << ", " << frame.width << " x " << frame.height;
  // Each way: at the stored position, or against the screen's far edge.
  EXPECT_TRUE(frame.x == 2 * 438 || frame.x + frame.width >= 1280 - 2) << frame.x;
  EXPECT_TRUE(frame.y == 2 * 228 || frame.y + frame.height >= 800 - 2) << frame.y;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAWindowManager, DravelMarksDisplayTest, ::testing::Bool(),
                         [](const auto& test) {
                           return test.param ? "Openbox" : "NoWindowManager";
                         });

}  // namespace
