// The shape of every form-runtime invocation the program makes.
#include "common/form_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/recording_form.h"

namespace dravel::testing {
namespace {

// Just enough of a form to name the objects in failure reports and to take
// the calls.
const vantrexo::ControlDescription kControls[] = {
    {.kind = vantrexo::ControlKind::text_box,
     .name = "Ed_CODIMAR",
     .object_id = ids::ed_codimar,
     .max_length = 3,
     .table_position = table::ed_codimar},
    {.kind = vantrexo::ControlKind::frame,
     .name = "Frm_Dsp",
     .object_id = ids::frm_dsp,
     .table_position = table::frm_dsp},
};
// Builds a module holding only the form and the two controls, enough for FormCalls to name objects
// in failure reports.
vantrexo::ModuleDescription test_module() {
  vantrexo::ModuleDescription module;
  module.module_name = "DRAVEL_MARKS";
  module.form = {.kind = vantrexo::ControlKind::form,
                 .name = "DRAVEL_MARKS",
                 .object_id = ids::form,
                 .table_position = table::form};
  module.controls = kControls;
  return module;
}
// FormCalls holds a reference to the module, so the module must outlive every fixture.
const vantrexo::ModuleDescription kModule = test_module();

class FormCallShapes : public ::testing::Test {
 protected:
  // Declaration order is construction order: guard takes form, and calls takes form, guard and
  // objects, so each member must be declared above its user.
  RecordingForm form{kModule};
  GuardedCalls guard{form};
  vantrexo::ObjectTable objects = test_objects();
  FormCalls calls{form, guard, kModule, objects};
  // The invocation the form recorded most recently.
  const vantrexo::Invocation& last() const { return form.calls.back().invocation; }
};

TEST_F(FormCallShapes, MessageBoxes) {
  const std::string text(120, 'x');  // a full W-MENSAGEM is passed whole
  EXPECT_EQ(calls.message_box(text, 48, false), 1);
  const vantrexo::Invocation& box = last();
  EXPECT_EQ(box.object, static_cast<vantrexo::ObjectRef>(ids::form));
  EXPECT_EQ(box.member, 0x07000202);
  EXPECT_EQ(box.kind, vantrexo::InvokeKind::method);
  EXPECT_EQ(box.result_type, 0x4003);
  EXPECT_EQ(box.result_taken, 0);
  ASSERT_EQ(box.arguments.size(), 2u);
  EXPECT_EQ(box.arguments[0].type, 0x02014008u);
  // The text argument is padded with spaces to 8192 characters: the 120 written plus 8072 spaces.
  EXPECT_EQ(box.arguments[0].text, text + std::string(8072, ' '));
  EXPECT_EQ(box.arguments[1].type, 0x03014003u);
  EXPECT_EQ(box.arguments[1].integer, 48);

  // Queues the answer that the recording form's next box returns.
  form.answers = {6};
  EXPECT_EQ(calls.message_box("?", 36, true), 6);
  // A box whose answer is used records 2 here; the earlier box, whose answer was not taken,
  // recorded 0.
  EXPECT_EQ(last().result_taken, 2);
}

TEST_F(FormCallShapes, CloseCaptionRefresh) {
  calls.close_form();
  EXPECT_EQ(last().member, 0x07000201);
  EXPECT_EQ(last().result_type, 0x4003);
  EXPECT_EQ(last().result_taken, 0);
  EXPECT_TRUE(last().arguments.empty());

  calls.set_caption(table::frm_dsp, "PRODUTO");
  EXPECT_EQ(last().object, static_cast<vantrexo::ObjectRef>(ids::frm_dsp));
  EXPECT_EQ(last().member, -518);
  EXPECT_EQ(last().kind, vantrexo::InvokeKind::property_put);
  ASSERT_EQ(last().arguments.size(), 1u);
  EXPECT_EQ(last().arguments[0].type, 0x02014008u);
  // The caption is padded the same way: its 7 characters plus 8185 spaces make 8192.
  EXPECT_EQ(last().arguments[0].text, "PRODUTO" + std::string(8192 - 7, ' '));

  calls.refresh(table::frm_dsp);
  EXPECT_EQ(last().member, -550);
  EXPECT_EQ(last().kind, vantrexo::InvokeKind::method);
  EXPECT_TRUE(last().arguments.empty());
}

TEST_F(FormCallShapes, FailedGetTextGivesSpaces) {
  form.type_into(ids::ed_codimar, "ABC");
  // One failure of this call: the first get_text fails and yields spaces, and the second reads the
  // typed text.
  form.failing["get_text Ed_CODIMAR"] = 1;
  EXPECT_TRUE(calls.get_text(table::ed_codimar).blank());
  EXPECT_EQ(calls.get_text(table::ed_codimar).trimmed(), "ABC");
  // The failure is reported once, with reason 16 and the operation's description.
  EXPECT_EQ(form.transcript(), std::vector<std::string>{"failure 16 \"get_text Ed_CODIMAR\""});
}

}  // namespace
}  // namespace dravel::testing
