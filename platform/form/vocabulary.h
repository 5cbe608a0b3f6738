// The values a form program and its runtime exchange, defined once for the
// program, the session and every face of the runtime: event and member ids,
// Windows key codes and modifier states, and message-box styles and answers.
#ifndef PLATFORM_FORM_VOCABULARY_H_
#define PLATFORM_FORM_VOCABULARY_H_

#include <cstdint>
#include <string>

namespace vantrexo {

namespace event_id {
inline constexpr std::int32_t form_opened = 0x07000100;
inline constexpr std::int32_t form_closed = 0x07000101;
inline constexpr std::int32_t form_key_down = 0x07000105;
inline constexpr std::int32_t got_focus = static_cast<std::int32_t>(0x80013000u);
inline constexpr std::int32_t lost_focus = static_cast<std::int32_t>(0x80013001u);
inline constexpr std::int32_t click = -600;
}  // namespace event_id

// The event's short name, for reports and transcripts: "opened", "closed",
// "key", "got", "lost", "click", else its id in decimal.
inline std::string event_name(std::int32_t event) {
  switch (event) {
    case event_id::form_opened:
      return "opened";
    case event_id::form_closed:
      return "closed";
    case event_id::form_key_down:
      return "key";
    case event_id::got_focus:
      return "got";
    case event_id::lost_focus:
      return "lost";
    case event_id::click:
      return "click";
    default:
      return std::to_string(event);
  }
}

namespace member_id {
inline constexpr std::int64_t close_form = 0x07000201;
inline constexpr std::int64_t message_box = 0x07000202;
inline constexpr std::int64_t call_form = 0x07000212;
// Sign-extended from the 32-bit dispatch id.
inline constexpr std::int64_t set_focus = static_cast<std::int32_t>(0x80012000u);
inline constexpr std::int64_t caption = -518;
inline constexpr std::int64_t refresh = -550;
}  // namespace member_id

// Windows virtual-key codes the runtime acts on.
namespace key {
inline constexpr std::int16_t tab = 9;
inline constexpr std::int16_t enter = 13;
inline constexpr std::int16_t shift = 16;
inline constexpr std::int16_t space = 32;
}  // namespace key

// The key event's modifier state: bits, added up.
namespace modifier {
inline constexpr std::int16_t shift = 1;
inline constexpr std::int16_t ctrl = 2;
inline constexpr std::int16_t alt = 4;
}  // namespace modifier

// Windows message-box type values (buttons, icon, default button) and the
// button identifiers a box answers with.
namespace box {
inline constexpr std::int32_t buttons_mask = 0x000F;
inline constexpr std::int32_t buttons_ok = 0x0000;
inline constexpr std::int32_t buttons_yes_no = 0x0004;
inline constexpr std::int32_t icon_mask = 0x00F0;
inline constexpr std::int32_t icon_stop = 0x0010;
inline constexpr std::int32_t icon_question = 0x0020;
inline constexpr std::int32_t icon_exclamation = 0x0030;
inline constexpr std::int32_t icon_information = 0x0040;
inline constexpr std::int32_t default_mask = 0x0F00;
inline constexpr std::int32_t default_second = 0x0100;

inline constexpr std::int32_t stop_ok = buttons_ok | icon_stop;                  // 16
inline constexpr std::int32_t question_yes_no = buttons_yes_no | icon_question;  // 36
inline constexpr std::int32_t exclamation_ok = buttons_ok | icon_exclamation;    // 48

inline constexpr std::int32_t ok = 1;
inline constexpr std::int32_t yes = 6;
inline constexpr std::int32_t no = 7;
}  // namespace box

}  // namespace vantrexo

#endif  // PLATFORM_FORM_VOCABULARY_H_
