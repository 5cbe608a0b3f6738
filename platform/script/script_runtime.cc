/*
 * Drives one form session from a line-by-line script and writes what the form does to a transcript
 * stream. run opens the routing entry and hands each line to run_line, which sends it to a do_
 * command. Those commands act on the inherited FormSession through typed, key_down, click and the
 * like. The session reports back through show, ask, call_form, repaint and failure_reported, and
 * each of these writes one transcript line through line(). Two queues link script and session:
 * answer commands fill answers_ for ask to use, and lookup commands fill lookup_ for call_form to
 * use.
 */
#include "platform/script/script_runtime.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "platform/form/invocation.h"
#include "platform/text/cp1252.h"

namespace vantrexo::script {

// A script line the runtime cannot read.
class ScriptRuntime::ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace {

// Splits off the first word; the rest starts after the one space behind it.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  const auto space = text.find(' ');
  // With no space the whole text is the word and the rest is empty. Only one space is dropped, so
  // "type  x" leaves the rest as " x".
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

// Splits on runs of spaces and tabs and never yields an empty word, so " 12\t 3 " gives {"12",
// "3"}.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole word must be a number: "12x" fails because parsing stops before its end, "+5" fails
// because from_chars takes no plus sign, and out-of-range values fail. Negative values pass here
// and are range-checked by the caller.
std::optional<int> integer(std::string_view word) {
  int value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Bytes the transcript shows as \xHH: the C0 controls, DEL, and the five
// bytes that Windows-1252 leaves undefined (C1 controls once converted).
bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
         byte == 0x90 || byte == 0x9D;
}

}  // namespace

ScriptRuntime::ScriptRuntime(const ModuleDescription& module, SharedAreaRegistry& areas,
                             std::ostream& transcript, std::ostream& diagnostics)
    : FormSession(module, *this, diagnostics),
      areas_(areas),
      transcript_(transcript),
      diagnostics_(diagnostics) {}

int ScriptRuntime::run(const RoutingEntry& entry, std::istream& script) {
  open(entry);
  try {
    std::string text;
    while (!closed() && std::getline(script, text)) {
      ++line_number_;
      run_line(text);
    }
    // Reaching the end of the input counts as the operator closing the form.
    close_by_operator();  // end of input
  } catch (const ScriptError& e) {
    // line_number_ still holds the line that threw, so the message names it.
    diagnostics_ << "dravel-script: line " << line_number_ << ": " << e.what() << std::endl;
    return kExitScriptError;
  }
  // stopped() is set when ask found no queued Yes/No answer.
  return stopped() ? kExitNoAnswer : kExitNormal;
}

// --- Script commands -------------------------------------------------------

void ScriptRuntime::run_line(std::string_view text) {
  // Drops a trailing CR so scripts with CRLF line ends read the same.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const auto start = text.find_first_not_of(" \t");
  // Blank lines and lines whose first non-blank character is '#' do nothing; leading blanks are
  // allowed before a command.
  if (start == std::string_view::npos || text[start] == '#') return;
  text.remove_prefix(start);
  // Only a space ends the command word, so "key\t13" is read as one unknown command.
  const auto [command, rest] = split_word(text);
  if (command == "type") {
    do_type(rest);
  } else if (command == "key") {
    do_key(rest);
  } else if (command == "click") {
    do_click(rest);
  } else if (command == "answer") {
    do_answer(rest);
  } else if (command == "lookup") {
    do_lookup(rest);
  } else if (command == "close") {
    if (!words(rest).empty()) throw ScriptError("close takes no arguments");
    close_by_operator();
  } else {
    throw ScriptError("unknown command \"" + std::string(command) + "\"");
  }
}

void ScriptRuntime::do_type(std::string_view text) {
  // Unquoted text is taken exactly as it stands after the command's space, trailing blanks
  // included.
  const std::optional<std::string> converted =
      text.starts_with('"') ? unquoted(text) : utf8_to_cp1252(text);
  if (!converted) {
    throw ScriptError(text.starts_with('"')
                          ? "a quoted text ends with '\"' and escapes only \\, \" and \\xHH"
                          : "the text is not UTF-8 or cannot be shown in Windows-1252");
  }
  // If no control has focus, the text is dropped without an error.
  if (const auto control = focus()) typed(*control, *converted);
}

void ScriptRuntime::do_key(std::string_view arguments) {
  const auto w = words(arguments);
  // "key 13" gives code 13 with modifier state 0, and "key 65 1" gives code 65 with state 1.
  if (w.empty() || w.size() > 2) throw ScriptError("usage: key CODE [SHIFT]");
  const auto code = integer(w[0]);
  const auto shift = w.size() == 2 ? integer(w[1]) : std::optional<int>(0);
  if (!code || *code < 0 || *code > 0xFF) throw ScriptError("key code must be 0 to 255");
  if (!shift || *shift < 0 || *shift > 7) throw ScriptError("modifier state must be 0 to 7");

  key_down(static_cast<std::int16_t>(*code), static_cast<std::int16_t>(*shift));
  // The key-up carries only the code, not the modifier state.
  key_up(static_cast<std::int16_t>(*code));
}

void ScriptRuntime::do_click(std::string_view name_text) {
  const std::string_view control_name = trim_right(name_text);
  const auto i = find(control_name);
  if (!i) throw ScriptError("no control named \"" + std::string(control_name) + "\"");
  click(*i);
}

void ScriptRuntime::do_answer(std::string_view arguments) {
  const auto w = words(arguments);
  if (w.empty()) throw ScriptError("usage: answer N ... (6 Yes, 7 No)");
  // Every word is checked before any is queued, so "answer 6 9" queues nothing.
  std::vector<std::int32_t> parsed;
  for (std::string_view word : w) {
    const auto n = integer(word);
    if (!n || (*n != box::yes && *n != box::no)) {
      throw ScriptError("an answer is 6 (Yes) or 7 (No), not \"" + std::string(word) + "\"");
    }
    parsed.push_back(*n);
  }
  // Answers are used in the order given, from the front, one per Yes/No box.
  answers_.insert(answers_.end(), parsed.begin(), parsed.end());
}

void ScriptRuntime::do_lookup(std::string_view argument) {
  if (argument == "none") {
    // Each entry queued here is used by one later call_form through lookup_.run.
    lookup_.queue({LookupStandIn::Kind::none, {}});
  } else if (argument == "fail") {
    lookup_.queue({LookupStandIn::Kind::fail, {}});
  } else {
    const std::optional<std::string> code = utf8_to_cp1252(argument);
    // The code is measured in Windows-1252 bytes after conversion and must be 1 to kCodeWidth
    // bytes long.
    if (!code || code->empty() || code->size() > LookupStandIn::kCodeWidth) {
      throw ScriptError("usage: lookup CODE (1 to 3 characters) | none | fail");
    }
    lookup_.queue({LookupStandIn::Kind::code, *code});
  }
}

// --- The transcript --------------------------------------------------------

void ScriptRuntime::show(std::size_t control, Shown what, std::string_view cp1252) {
  // Gives lines such as: text NAME "abc".
  line((what == Shown::text ? "text " : "caption ") + std::string(name(control)) + " " +
       quoted(cp1252));
}

void ScriptRuntime::show_focus(std::size_t control, FocusMove) {
  line("focus " + std::string(name(control)));
}

std::optional<std::int32_t> ScriptRuntime::ask(const BoxQuestion& question) {
  // Boxes without Yes/No buttons are answered with box::ok and leave the queue untouched.
  std::int32_t answer = box::ok;
  if ((question.style & box::buttons_mask) == box::buttons_yes_no) {
    if (answers_.empty()) {
      diagnostics_ << "dravel-script: ";
      // line_number_ is 0 when the box comes before the first script line, for example while the
      // form opens.
      if (line_number_ > 0) diagnostics_ << "line " << line_number_ << ": ";
      diagnostics_ << "no answer queued for the Yes/No box " << quoted(question.text)
                   << "; stopping" << std::endl;
      // The caller receives no answer, and run later returns kExitNoAnswer.
      stop();
      return std::nullopt;
    }
    answer = answers_.front();
    answers_.pop_front();
  }
  line("msgbox " + std::to_string(question.style) + " " + quoted(question.text) + " -> " +
       std::to_string(answer));
  return answer;
}

std::optional<std::string> ScriptRuntime::call_form(std::string_view form_name,
                                                    std::string_view module_file) {
  // The only other module this runtime can load is the lookup component,
  // which says nothing of why it failed to load.
  if (!LookupStandIn::is_lookup(form_name, module_file)) {
    return "module " + std::string(module_file) + " not found";
  }
  // An empty string reports that loading failed without giving a reason; a null result means
  // success and writes a call line.
  if (!lookup_.run(areas_)) return std::string();
  line("call " + quoted(form_name) + " " + quoted(module_file));
  return std::nullopt;
}

void ScriptRuntime::repaint(std::size_t control) { line("refresh " + std::string(name(control))); }

void ScriptRuntime::form_closing() { line("close"); }

void ScriptRuntime::failure_reported(int reason, std::string_view what) {
  line("failure " + std::to_string(reason) + " " + quoted(what));
}

// --- Helpers ---------------------------------------------------------------

void ScriptRuntime::line(std::string_view text) {
  transcript_ << text << '\n';
  // Flushing each line keeps the transcript complete up to the point where a run stops.
  transcript_.flush();
}

std::string ScriptRuntime::quoted(std::string_view cp1252) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  // Trailing blanks are trimmed. '"' and '\' get a backslash, control bytes become \xHH, and every
  // other byte is converted to UTF-8 on its own, so the bytes a, 0x0D, '"' print as "a\x0D\"".
  for (const char ch : trim_right(cp1252)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (is_control(byte)) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += cp1252_to_utf8(std::string_view(&ch, 1));
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> ScriptRuntime::unquoted(std::string_view text) {
  // The text must be at least the two enclosing quotes; "\"\"" gives an empty string.
  if (text.size() < 2 || !text.starts_with('"') || !text.ends_with('"')) return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  while (!text.empty()) {
    // Plain runs between escapes are converted from UTF-8, while escapes add raw bytes, so \xHH
    // can give bytes that plain text could not produce.
    const std::size_t escape = text.find_first_of("\\\"");
    const std::optional<std::string> plain = utf8_to_cp1252(text.substr(0, escape));
    if (!plain) return std::nullopt;
    out += *plain;
    if (escape == std::string_view::npos) break;
    text.remove_prefix(escape);
    if (text.size() >= 2 && text[0] == '\\' && (text[1] == '\\' || text[1] == '"')) {
      out += text[1];
      text.remove_prefix(2);
    } else if (text.size() >= 4 && text[0] == '\\' && text[1] == 'x') {
      unsigned value = 0;
      // Exactly two hex digits must follow \x; "\x4G" fails because parsing stops before the
      // fourth character.
      const auto [end, error] = std::from_chars(text.data() + 2, text.data() + 4, value, 16);
      if (error != std::errc{} || end != text.data() + 4) return std::nullopt;
      out += static_cast<char>(value);
      text.remove_prefix(4);
    } else {
      return std::nullopt;  // a lone '"' inside, or an unknown escape
    }
  }
  return out;
}

}  // namespace vantrexo::script
