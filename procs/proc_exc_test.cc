// The dispatcher of PROC-EXC: exact command words, and the word cleared
// after every call.
#include "procs/proc_exc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "form/form_description.h"
#include "procs/test_harness.h"

namespace dravel::testing {
namespace {

// Builds the program's pieces by hand instead of through Harness, so PROC-EXC can be called
// directly with any word in W-COMANDO.
class CommandWords : public ::testing::TestWithParam<Backend> {
 protected:
  // The drive is already built as a member; the backend check must come first so that a missing
  // server skips the test before any file is loaded.
  void SetUp() override {
    VRX_REQUIRE_BACKEND(GetParam());
    drive.load_standard(kOperator);
    drive.load(FileId::tabemar, {tabemar_record("ABC", "MARCA ABC")});
    vantrexo::SharedAreaRegistry& r = registry;
    attach_shared_areas(r, areas);
    // Registering the logged store is what makes the opens and reads made through these files
    // appear in store.log.
    files.register_files(store);
  }

  void run(std::string_view word) {
    w.w_comando.assign(word);
    proc_exc.run(calls);
  }

  TestDrive drive{GetParam()};
  LoggedStore store{drive.store()};
  RecordingForm form{dravel_marks_description()};
  vantrexo::SharedAreaRegistry registry;
  WorkingFields w;
  SharedAreas areas;
  // Members are built in declaration order, so w comes before files, which takes W-STATUS, and
  // proc_exc comes after everything it is given.
  DataFiles files{w.w_status};
  GuardedCalls guard{form};
  vantrexo::ObjectTable objects = test_objects();
  FormCalls calls{form, guard, dravel_marks_description(), objects};
  ProcExc proc_exc{w, areas, files};
};

TEST_P(CommandWords, OnlyTheExactWordsRunAnything) {
  // 5 letters, 9 spaces and an x fill all 15 places, so this word differs from ABRAR only in its
  // last character.
  const std::string junk_at_end = "ABRAR" + std::string(9, ' ') + "x";  // 15 characters
  for (std::string word :
       {std::string("abrar"), std::string("Abrar"), junk_at_end, std::string("ABRAR x"),
        std::string(" ABRAR"), std::string("ABRA"), std::string("ABRARX"), std::string(""),
        std::string(15, ' '), std::string("lermar"), std::string("LERMAR."), std::string("EXCLUI1"),
        std::string("exclui")}) {
    SCOPED_TRACE("word \"" + std::string(word) + "\"");
    run(word);
    // A rejected word must neither touch a file nor call the form, and it still leaves W-COMANDO
    // all blanks.
    EXPECT_TRUE(store.log.lines.empty());
    EXPECT_TRUE(form.calls.empty());
    EXPECT_EQ(w.w_comando.view(), std::string(15, ' '));
  }
}

TEST_P(CommandWords, EachWordRunsItsOperation) {
  run("ABRAR");
  EXPECT_TRUE(files.is_open(FileId::histval));
  EXPECT_EQ(w.w_comando.view(), std::string(15, ' '));

  // LERMAR reads TABEMAR by this code, which matches the "ABC" record loaded in SetUp.
  areas.set_lk_codigo("ABC");
  store.log.lines.clear();
  run("LERMAR");
  run("LERMAR");  // nothing is remembered of the previous word
  EXPECT_EQ(store.log.with_prefix("read TABEMAR ABC").size(), 2u);
  EXPECT_EQ(form.with_key("set_text Ds_MAR").size(), 2u);
  EXPECT_EQ(w.w_comando.view(), std::string(15, ' '));

  form.type_into(ids::ed_codimar, "ABC");
  run("EXCLUI");
  EXPECT_EQ(form.transcript().back(),
            "msgbox 48 \"Fim da Elimina\xE7\xF5"
            "es !!!\" -> 1");
  EXPECT_EQ(w.w_comando.view(), std::string(15, ' '));
}

TEST_P(CommandWords, EarlyEndOfTheOpeningClearsTheWord) {
  // With PRODUTO gone the opening stops there: TABEMAR, opened before it, stays open, and HISTMOV
  // is never tried.
  drive.remove(FileId::produto);
  run("ABRAR");
  EXPECT_EQ(w.w_comando.view(), std::string(15, ' '));
  EXPECT_TRUE(files.is_open(FileId::tabemar));
  EXPECT_FALSE(files.is_open(FileId::histmov));
  EXPECT_TRUE(store.log.with_prefix("open HISTMOV").empty());
}

// A failure thrown out of an operation still clears the word and reaches
// the failure report of the event procedure's guarded call.
TEST_P(CommandWords, ThrownOutOfAnOperation) {
  // LoggedStore throws before opening TABEMAR; guard.run catches the throw and writes the failure
  // line.
  store.log.throw_on_open.insert("TABEMAR");
  w.w_comando.assign("ABRAR");
  guard.run(Procedure::proc_exc, "PROC-EXC", [&] { proc_exc.run(calls); });
  EXPECT_EQ(w.w_comando.view(), std::string(15, ' '));
  EXPECT_EQ(form.transcript(), std::vector<std::string>{"failure 16 \"PROC-EXC\""});
}

VRX_INSTANTIATE_FOR_BOTH_BACKENDS(CommandWords);

}  // namespace
}  // namespace dravel::testing
