// dravel-script end to end: the built executable, the real program and the
// real engine on small data files, under a temporary drive or in a database
// of the test's own. Each test checks the transcript and then the data files
// record by record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/catalogue.h"
#include "data/record.h"
#include "data/record_layouts.h"
#include "main/test_records.h"
#include "procs/test_files.h"

namespace {

namespace fs = std::filesystem;
using dravel::FileId;
using dravel::Record;
namespace layout = dravel::layout;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUser = "OPERADOR";

struct ScriptRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using dravel::testing::history;
using dravel::testing::product;
using dravel::testing::record_of;

using dravel::testing::Backend;

// The data files on a backend, and runs of dravel-script on them.
class DravelScriptOn : public ::testing::Test {
 protected:
  explicit DravelScriptOn(Backend backend) : files_(backend) {}
  void SetUp() override {
    VRX_REQUIRE_BACKEND(files_.backend());
    if (files_.backend() == Backend::sqlite) {
      drive_ = files_.root();
    } else {
      char pattern[] = "/tmp/dravel-script-test-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      drive_ = pattern;
      scratch_ = true;
    }

    load(FileId::paramet, {record_of(FileId::paramet, "1")});
    load(FileId::usuario, {record_of(FileId::usuario, kUser)});
    load(FileId::tabemar,
         {record_of(FileId::tabemar, "A01Marca Um"), record_of(FileId::tabemar, "B02Marca Dois")});
    load(FileId::produto, {product("000010", "A01", "000001", "Produto dez"),
                           product("000011", "A01", "000002", "Produto onze"),
                           product("000020", "B02", "000001", "Produto vinte")});
    load(FileId::histval, {history(layout::histval::record_length, "000010", "201901010001001"),
                           history(layout::histval::record_length, "000010", "201902010001001"),
                           history(layout::histval::record_length, "000011", "201901010001001"),
                           history(layout::histval::record_length, "000020", "201901010001001")});
    load(FileId::histmov, {history(layout::histmov::record_length, "000010", "201901010001001"),
                           history(layout::histmov::record_length, "000010", "201903010001001"),
                           history(layout::histmov::record_length, "000011", "201901010001001"),
                           history(layout::histmov::record_length, "000020", "201901010001001")});
  }
  void TearDown() override {
    if (scratch_) fs::remove_all(drive_);
  }

  // SQLite: where the file lies.
  fs::path path(FileId file) const { return files_.path_of(file); }

  void load(FileId file, const std::vector<std::string>& records) { files_.load(file, records); }

  // The primary keys of the records a file holds, in key order, without
  // their trailing spaces; and the file must pass the engine's check.
  std::vector<std::string> keys(FileId file) const {
    EXPECT_THAT(files_.check(file), IsEmpty());
    std::vector<std::string> found;
    for (std::string key : files_.keys(file, dravel::describe(file).keys[0].length)) {
      key.erase(key.find_last_not_of(' ') + 1);
      found.push_back(key);
    }
    return found;
  }

  // [AS] dravel-script ARGUMENTS < script: ARGUMENTS are words for the shell;
  // `as`, when given, runs dravel-script under it: a command that changes
  // the user and then runs the rest of its command line.
  ScriptRun run(const std::string& script, const std::string& arguments = {},
                const std::string& as = {}) {
    const fs::path in = drive_ / "script.txt", out = drive_ / "out.txt", err = drive_ / "err.txt";
    std::ofstream(in, std::ios::binary) << script;
    const std::string where =
        files_.backend() == Backend::sqlite
            ? "VANTREXO_DRIVE='" + drive_.string() + "'"
            : "VANTREXO_DATABASE='" + files_.conninfo() + "' VANTREXO_DRIVE=/nonexistent";
    const std::string command = where + " VANTREXO_USUARIO=" + kUser + " " + as +
                                " '" VANTREXO_BINARY_DIR "/dravel-script' " + arguments + " < '" +
                                in.string() + "' > '" + out.string() + "' 2> '" + err.string() +
                                "'";
    const int raw = std::system(command.c_str());
    ScriptRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  dravel::testing::TestDrive files_;
  // The files' drive (SQLite), or a folder for the script and its output.
  fs::path drive_;
  bool scratch_ = false;
};

// On both backends.
class DravelScript : public DravelScriptOn, public ::testing::WithParamInterface<Backend> {
 protected:
  DravelScript() : DravelScriptOn(GetParam()) {}
};
VRX_INSTANTIATE_FOR_BOTH_BACKENDS(DravelScript);

// What does not depend on the backend, and the SQLite files' permissions.
class DravelScriptTest : public DravelScriptOn {
 protected:
  DravelScriptTest() : DravelScriptOn(Backend::sqlite) {}
};

TEST_P(DravelScript, AKeyboardRunDeletesTheBrandsProductsAndTheirHistories) {
  const ScriptRun r = run("type A01\nkey 13\nkey 13\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "focus Ed_CODIMAR\n"
            "focus Bt_EXC\n"
            "text Ds_MAR \"Marca Um\"\n"
            "text Ds_MAR \"Marca Um\"\n"
            "caption Frm_Dsp \"Produto dez\"\n"
            "refresh Frm_Dsp\n"
            "caption Frm_Dsp \"Produto onze\"\n"
            "refresh Frm_Dsp\n"
            "caption Frm_Dsp \"\"\n"
            "refresh Frm_Dsp\n"
            "msgbox 48 \"Fim da Elimina\xC3\xA7\xC3\xB5"
            "es !!!\" -> 1\n"
            "close\n");
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000020"));
  EXPECT_THAT(keys(FileId::histval), ElementsAre("000020201901010001001"));
  EXPECT_THAT(keys(FileId::histmov), ElementsAre("000020201901010001001"));
  EXPECT_THAT(keys(FileId::tabemar), ElementsAre("A01", "B02"));
}

// --help and --version answer and run nothing; any other argument is refused
// in one line and runs nothing either. The script would delete brand A01.
TEST_F(DravelScriptTest, OnlyHelpAndVersionAreArgumentsAndNeitherRunsTheForm) {
  struct Case {
    const char* arguments;
    int status;
    const char* out_starts;
    const char* err_starts;
  };
  for (const Case& c : {
           Case{"--help", 0, "Usage: dravel-script [--help | --version] < SCRIPT", ""},
           Case{"--version", 0, "dravel-script " VANTREXO_VERSION "\n", ""},
           Case{"--drive /srv/copia", 2, "", "dravel-script: unexpected argument \"--drive\": "},
           Case{"--version --help", 2, "", "dravel-script: unexpected argument \"--help\": "},
           Case{"''", 2, "", "dravel-script: unexpected argument \"\": "},
       }) {
    SCOPED_TRACE(c.arguments);
    const ScriptRun r = run("answer 6\ntype A01\nkey 13\nkey 13\n", c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, StartsWith(c.out_starts));
    EXPECT_THAT(r.out, Not(HasSubstr("focus Ed_CODIMAR")));
    if (*c.err_starts == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, StartsWith(c.err_starts));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  const ScriptRun help = run("", "--help");
  for (const char* told : {"VANTREXO_DRIVE", "VANTREXO_USUARIO", "VANTREXO_ENGINE_STATS", "answer",
                           "lookup", "Exit status"}) {
    EXPECT_THAT(help.out, HasSubstr(told));
  }
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000010", "000011", "000020"));
}

TEST_P(DravelScript, TheSearchButtonTakesTheCodeTheLookupLeaves) {
  const ScriptRun r =
      run("lookup B02\nclick Command1\nlookup none\nclick Command1\n"
          "lookup B02\nclick Command1\nkey 13\nkey 13\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "focus Ed_CODIMAR\n"
            "focus Command1\n"
            "text Ds_MAR \"\"\n"  // leaving the empty code field
            "call \"99-Qrv_Tabelas\" \"999999-Quervilos.DLL\"\n"
            "text Ed_CODIMAR \"B02\"\n"
            "text Ds_MAR \"Marca Dois\"\n"
            "focus Ed_CODIMAR\n"
            "focus Command1\n"
            "text Ds_MAR \"Marca Dois\"\n"
            "call \"99-Qrv_Tabelas\" \"999999-Quervilos.DLL\"\n"
            "text Ed_CODIMAR \"\"\n"  // nothing chosen empties the field
            "text Ds_MAR \"\"\n"
            "focus Ed_CODIMAR\n"
            "focus Command1\n"
            "text Ds_MAR \"\"\n"
            "call \"99-Qrv_Tabelas\" \"999999-Quervilos.DLL\"\n"
            "text Ed_CODIMAR \"B02\"\n"
            "text Ds_MAR \"Marca Dois\"\n"
            "focus Ed_CODIMAR\n"
            "focus Bt_EXC\n"
            "text Ds_MAR \"Marca Dois\"\n"
            "text Ds_MAR \"Marca Dois\"\n"
            "caption Frm_Dsp \"Produto vinte\"\n"
            "refresh Frm_Dsp\n"
            "caption Frm_Dsp \"\"\n"
            "refresh Frm_Dsp\n"
            "msgbox 48 \"Fim da Elimina\xC3\xA7\xC3\xB5"
            "es !!!\" -> 1\n"
            "close\n");
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000010", "000011"));
  EXPECT_THAT(keys(FileId::histval), ElementsAre("000010201901010001001", "000010201902010001001",
                                                 "000011201901010001001"));
  EXPECT_THAT(keys(FileId::histmov), ElementsAre("000010201901010001001", "000010201903010001001",
                                                 "000011201901010001001"));
}

TEST_P(DravelScript, AMissingFileAtStartClosesTheFormAndTheScriptIsNotRun) {
  files_.remove(FileId::histmov);
  const ScriptRun r = run("type A01\nkey 13\nkey 13\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "focus Ed_CODIMAR\n"
            "msgbox 16 \"Arquivo HISTMOV Inexistente !!!\" -> 1\n"
            "close\n");
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000010", "000011", "000020"));
  EXPECT_FALSE(files_.exists(FileId::histmov));  // never created by an open
}

// A password in VANTREXO_DATABASE (where it does not belong) is never shown,
// whether the string cannot be read or the server cannot be reached; the
// string wins over the drive.
TEST_F(DravelScriptTest, NoMessageShowsTheDatabasePassword) {
  struct Case {
    const char* conninfo;
    int status;
    const char* out;
  };
  const Case cases[] = {
      {"host=127.0.0.1 port=1 password=Zk4-secret-pw dbname=x", 0,
       "focus Ed_CODIMAR\n"
       "msgbox 16 \"Arquivo PARAMET Danificado !!! Erro.: 30\" -> 1\n"
       "close\n"},
      {"postgresql://maria:Zk4-secret-pw@127.0.0.1:1/x", 0,
       "focus Ed_CODIMAR\n"
       "msgbox 16 \"Arquivo PARAMET Danificado !!! Erro.: 30\" -> 1\n"
       "close\n"},
      {"host=127.0.0.1 password Zk4-secret-pw", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    const ScriptRun r = run("type A01\nkey 13\nkey 13\n", {},
                            std::string("env VANTREXO_DATABASE='") + c.conninfo + "'");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("secret")));
  }
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000010", "000011", "000020"));
}

// Operators with logins of their own in the shop's group, each with the
// usual umask 022, and the data files rw-rw-r-- of that group in a setgid
// folder: the first operator's run makes the lock files, and the second
// runs after it without "37"; a user outside the group still gets "37".
// (Each operator is a user and group of their own, with the shop's group as
// a supplementary one, through setpriv: root only.)
TEST_F(DravelScriptTest, OperatorsOfTheShopsGroupRunOneAfterAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run each operator as a user of their own";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv (util-linux)";
  constexpr gid_t kShop = 4300;
  const fs::path folder = path(FileId::produto).parent_path();
  for (fs::path p = folder.parent_path(); p != drive_.parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms(0755));
  }
  ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), kShop), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".lck") {
      fs::remove(entry.path());
      continue;
    }
    ASSERT_EQ(::chown(entry.path().c_str(), static_cast<uid_t>(-1), kShop), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), 0664), 0);
  }
  const auto operator_of_the_shop = [](int id) {
    return "sh -c 'umask 022; exec \"$0\" \"$@\"' setpriv --reuid " + std::to_string(id) +
           " --regid " + std::to_string(id) + " --groups " + std::to_string(kShop);
  };
  const std::string fim =
      "msgbox 48 \"Fim da Elimina\xC3\xA7\xC3\xB5"
      "es !!!\" -> 1\nclose\n";

  const ScriptRun first = run("type A01\nkey 13\nkey 13\n", {}, operator_of_the_shop(4301));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, Not(HasSubstr("msgbox 16"))) << first.out;
  EXPECT_THAT(first.out, ::testing::EndsWith(fim));
  for (FileId file : {FileId::paramet, FileId::usuario, FileId::tabemar, FileId::produto,
                      FileId::histmov, FileId::histval}) {
    struct stat made = {};
    ASSERT_EQ(::stat((path(file).string() + ".lck").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0664u) << dravel::describe(file).name;
    EXPECT_EQ(made.st_gid, kShop) << dravel::describe(file).name;
  }

  const ScriptRun second = run("type B02\nkey 13\nkey 13\n", {}, operator_of_the_shop(4302));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, Not(HasSubstr("msgbox 16"))) << second.out;
  EXPECT_THAT(second.out, ::testing::EndsWith(fim));
  EXPECT_THAT(keys(FileId::produto), IsEmpty());

  const ScriptRun outsider = run("", {}, "setpriv --reuid 4303 --regid 4303 --clear-groups");
  EXPECT_EQ(outsider.status, 0) << outsider.err;
  EXPECT_THAT(outsider.out, HasSubstr("msgbox 16 \"Arquivo PRODUTO Danificado !!! Erro.: 37\""));
}

class LockedProductTest : public DravelScript {
 protected:
  // Another program holds product 000011 for the whole run.
  void hold_product_11() {
    held_ =
        files_.store().open(dravel::describe(FileId::produto), vrx::OpenMode::input_output).file;
    ASSERT_NE(held_, nullptr);
    std::string area = record_of(FileId::produto, "000011");
    ASSERT_TRUE(held_->read(std::span<char>(area.data(), area.size())).ok());
  }
  void TearDown() override {
    if (held_) held_->close();
    held_.reset();
    DravelScript::TearDown();
  }

  std::unique_ptr<vrx::IndexedFile> held_;
};

TEST_P(LockedProductTest, YesReadsAgainAndNoEndsTheRunLeavingTheRestInPlace) {
  hold_product_11();
  const ScriptRun r = run("answer 6 7\ntype A01\nkey 13\nkey 13\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "focus Ed_CODIMAR\n"
            "focus Bt_EXC\n"
            "text Ds_MAR \"Marca Um\"\n"
            "text Ds_MAR \"Marca Um\"\n"
            "caption Frm_Dsp \"Produto dez\"\n"
            "refresh Frm_Dsp\n"
            "msgbox 36 \"Registro sendo acessado. Tenta novamente ?\" -> 6\n"
            "msgbox 36 \"Registro sendo acessado. Tenta novamente ?\" -> 7\n"
            "caption Frm_Dsp \"\"\n"
            "refresh Frm_Dsp\n"
            "msgbox 48 \"Fim da Elimina\xC3\xA7\xC3\xB5"
            "es !!!\" -> 1\n"
            "close\n");
  held_->close();
  held_.reset();
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000011", "000020"));
  EXPECT_THAT(keys(FileId::histval), ElementsAre("000011201901010001001", "000020201901010001001"));
  EXPECT_THAT(keys(FileId::histmov), ElementsAre("000011201901010001001", "000020201901010001001"));
}

TEST_P(LockedProductTest, NoAnswerQueuedStopsWithStatus3AndKeepsWhatWasDeleted) {
  hold_product_11();
  const ScriptRun r = run("type A01\nkey 13\nkey 13\nclick Command1\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "focus Ed_CODIMAR\n"
            "focus Bt_EXC\n"
            "text Ds_MAR \"Marca Um\"\n"
            "text Ds_MAR \"Marca Um\"\n"
            "caption Frm_Dsp \"Produto dez\"\n"
            "refresh Frm_Dsp\n");
  EXPECT_THAT(r.err, HasSubstr("line 3: no answer queued for the Yes/No box"));
  held_->close();
  held_.reset();
  // Product 000010 and its histories were deleted before the box, and the
  // files were left whole and unlocked: the next run deletes the rest.
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000011", "000020"));
  EXPECT_THAT(keys(FileId::histval), ElementsAre("000011201901010001001", "000020201901010001001"));
  const ScriptRun again = run("type A01\nkey 13\nkey 13\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(keys(FileId::produto), ElementsAre("000020"));
  EXPECT_THAT(keys(FileId::histmov), ElementsAre("000020201901010001001"));
}

VRX_INSTANTIATE_FOR_BOTH_BACKENDS(LockedProductTest);

}  // namespace
