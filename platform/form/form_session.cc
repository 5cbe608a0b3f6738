#include "platform/form/form_session.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "platform/form/invocation.h"
#include "platform/text/cp1252.h"

namespace vantrexo {

FormSession::FormSession(const ModuleDescription& module, FormSurface& surface,
                         std::ostream& diagnostics)
    : module_(module),
      surface_(surface),
      diagnostics_(diagnostics),
      objects_(module.object_table()) {
  controls_.push_back(
      {&module.form, std::string(trim_right(module.form.text)), module.form.enabled});
  for (const ControlDescription& c : module.controls) {
    controls_.push_back({&c, std::string(trim_right(c.text)), c.enabled});
  }
  // A control is usable only when each of its containers is; the chain is
  // followed no further than the form has controls, whatever it holds.
  for (Control& c : controls_) {
    std::int32_t container = c.description->container;
    for (std::size_t hops = 0; c.enabled && container != 0 && hops < controls_.size(); ++hops) {
      const ControlDescription* holder = module.find(container);
      if (holder == nullptr) break;
      c.enabled = holder->enabled;
      container = holder->container;
    }
  }
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const ControlDescription& d = *controls_[i].description;
    if (d.tab_stop && d.tab_index >= 0 && focusable(i)) tab_order_.push_back(i);
  }
  std::stable_sort(tab_order_.begin(), tab_order_.end(), [this](std::size_t a, std::size_t b) {
    return controls_[a].description->tab_index < controls_[b].description->tab_index;
  });
}

// --- The controls ------------------------------------------------------------

const ControlDescription& FormSession::description(std::size_t control) const {
  return *controls_[control].description;
}

std::optional<std::size_t> FormSession::find(std::string_view name) const {
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (controls_[i].description->name == name) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> FormSession::find(ObjectRef object) const {
  if (object == kNoObject) return std::nullopt;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    if (static_cast<ObjectRef>(controls_[i].description->object_id) == object) return i;
  }
  return std::nullopt;
}

bool FormSession::focusable(std::size_t control) const {
  const ControlKind kind = controls_[control].description->kind;
  return controls_[control].enabled &&
         (kind == ControlKind::text_box || kind == ControlKind::command_button);
}

std::string FormSession::text_of(std::string_view name) const {
  const auto i = find(name);
  return i ? std::string(trim_right(controls_[*i].text)) : std::string();
}

std::string_view FormSession::focused() const {
  return focus_ ? controls_[*focus_].description->name : std::string_view{};
}

// --- The run -----------------------------------------------------------------

void FormSession::open(const RoutingEntry& entry) {
  if (entry_ != nullptr) return;
  entry_ = &entry;
  if (!tab_order_.empty()) {
    focus_ = tab_order_.front();
    surface_.show_focus(*focus_, FocusMove::other);
  }
  surface_.show_form();
  raise(0, event_id::form_opened);
}

bool FormSession::accepting_input() const {
  return opened() && !running() && !closing_ && !closed();
}

void FormSession::request_close() {
  if (closed() || closing_ || !opened()) return;
  if (running()) {
    close_requested_ = true;  // after the current event
  } else {
    close_form();
  }
}

bool FormSession::close_by_operator() {
  if (closed()) return true;
  if (running() || closing_) return false;
  request_close();
  return true;
}

void FormSession::stop() {
  if (closed()) return;
  stopped_ = true;
  pending_.clear();
  close_requested_ = false;
  surface_.run_ended();
}

void FormSession::close_form() {
  if (closing_ || closed()) return;
  closing_ = true;
  pending_.clear();
  surface_.form_closing();
  route(0, event_id::form_closed, nullptr, nullptr, nullptr);
  closing_ = false;
  closed_ = true;
  surface_.run_ended();
}

void FormSession::raise(std::size_t control, std::int32_t event, EventParams* params,
                        CopyBackArea* copy_back, KeyEventBlock* block) {
  if (closing_ || closed() || !opened()) return;
  route(control, event, params, copy_back, block);
  if (running()) return;  // the routing call under way takes care of the rest
  while (!closed()) {
    if (close_requested_) {
      close_form();
      break;
    }
    if (pending_.empty()) break;
    const PendingEvent next = pending_.front();
    pending_.pop_front();
    route(next.control, next.event, nullptr, nullptr, nullptr);
  }
}

void FormSession::route(std::size_t control, std::int32_t event, EventParams* params,
                        CopyBackArea* copy_back, KeyEventBlock* block) {
  ++depth_;
  try {
    (*entry_)(objects_, controls_[control].description->object_id, event, params, copy_back, block);
  } catch (...) {
    // Nothing unwinds through a runtime's event delivery.
    diagnostics_ << module_.module_name << ": routing entry failed" << std::endl;
  }
  --depth_;
  if (depth_ == 0) surface_.events_done();
}

void FormSession::move_focus(std::size_t to, FocusMove how, bool show) {
  if (focus_ == to) return;
  const std::optional<std::size_t> from = focus_;
  focus_ = to;  // before the surface moves it, so that the move is not counted twice
  if (show) surface_.show_focus(to, how);
  if (running()) {
    if (from) pending_.push_back({*from, event_id::lost_focus});
    pending_.push_back({to, event_id::got_focus});
    return;
  }
  if (from) raise(*from, event_id::lost_focus);
  raise(to, event_id::got_focus);
}

std::optional<std::size_t> FormSession::next_tab_stop(std::size_t from, bool backwards) const {
  if (tab_order_.empty()) return std::nullopt;
  const auto at = std::find(tab_order_.begin(), tab_order_.end(), from);
  if (at == tab_order_.end()) return backwards ? tab_order_.back() : tab_order_.front();
  const std::size_t n = tab_order_.size();
  const auto k = static_cast<std::size_t>(at - tab_order_.begin());
  return tab_order_[backwards ? (k + n - 1) % n : (k + 1) % n];
}

// --- The operator ------------------------------------------------------------

bool FormSession::key_down(std::int16_t code, std::int16_t shift) {
  if (!accepting_input()) return true;
  EventParams params{code, shift};
  CopyBackArea copy_back;
  KeyEventBlock block;
  raise(0, event_id::form_key_down, &params, &copy_back, &block);
  if (closing_ || closed() || !focus_) return true;
  // The form acts on the key code as the program left it.
  const std::int16_t acted = params.key_code;
  if (acted == key::tab) {
    const bool backwards = (params.shift & modifier::shift) != 0;
    if (const auto next = next_tab_stop(*focus_, backwards)) {
      move_focus(*next, backwards ? FocusMove::back_tab : FocusMove::tab);
    }
    return true;
  }
  if (controls_[*focus_].description->kind == ControlKind::command_button) {
    if (acted == key::enter) {
      raise(*focus_, event_id::click);
      return true;
    }
    if (acted == key::space) {
      pressed_ = focus_;  // clicked when the key is released
      return true;
    }
  }
  return acted != code;  // an unchanged key is the control's own
}

bool FormSession::key_up(std::int16_t code) {
  if (code != key::space || !pressed_) return false;
  const std::size_t button = *std::exchange(pressed_, std::nullopt);
  if (accepting_input() && focus_ == button) raise(button, event_id::click);
  return true;
}

void FormSession::click(std::size_t control) {
  if (!accepting_input() || !controls_[control].enabled) return;
  if (focusable(control) && focus_ != control) move_focus(control, FocusMove::other);
  if (!closing_ && !closed()) raise(control, event_id::click);
}

void FormSession::typed(std::size_t control, std::string_view cp1252) {
  if (accepting_input() && controls_[control].description->kind == ControlKind::text_box) {
    controls_[control].text = held(control, cp1252);
  }
}

void FormSession::focus_moved(std::size_t control) {
  if (!opened() || closing_ || closed() || !focusable(control)) return;
  move_focus(control, FocusMove::other, /*show=*/false);
}

// --- The program's calls -----------------------------------------------------

bool FormSession::begin() {
  why_.clear();
  return !stopped_;
}

bool FormSession::fail(std::string why) {
  why_ = std::move(why);
  return false;
}

std::string FormSession::held(std::size_t control, std::string_view text) const {
  const std::size_t width = controls_[control].description->max_length;
  if (width > 0) text = text.substr(0, width);
  return std::string(trim_right(text));
}

bool FormSession::show_text(std::size_t control, Shown what, std::string_view text) {
  if (controls_[control].description->kind == ControlKind::image) {
    return fail("the control has no caption");
  }
  controls_[control].text = held(control, text);
  surface_.show(control, what, controls_[control].text);
  return true;
}

bool FormSession::key_event_fill(const EventParams& params, KeyEventBlock& block) {
  if (!begin()) return false;
  if (block.descriptor != kKeyBlockDescriptor) {
    return fail("the key event block's descriptor is not set");
  }
  block.key_code = params.key_code;
  block.shift = params.shift;
  return true;
}

bool FormSession::key_event_copy_back(EventParams& params, const KeyEventBlock& block,
                                      CopyBackArea& copy_back) {
  if (!begin()) return false;
  if (block.descriptor != kKeyBlockDescriptor) {
    return fail("the key event block's descriptor is not set");
  }
  params.key_code = block.key_code;
  params.shift = block.shift;
  copy_back.key_code = block.key_code;
  copy_back.shift = block.shift;
  copy_back.filled = true;
  return true;
}

bool FormSession::get_text(ObjectRef control, std::span<char, kControlTextWidth> text) {
  if (!begin()) return false;
  const auto i = find(control);
  if (!i) return fail("no such object");
  const std::string& shown = controls_[*i].text;
  std::fill(text.begin(), text.end(), ' ');
  std::copy_n(shown.begin(), std::min(shown.size(), text.size()), text.begin());
  return true;
}

bool FormSession::set_text(ObjectRef control, std::span<const char, kControlTextWidth> text) {
  if (!begin()) return false;
  const auto i = find(control);
  if (!i) return fail("no such object");
  return show_text(*i, Shown::text, std::string_view(text.data(), text.size()));
}

bool FormSession::invoke_by_id(Invocation& call) {
  if (!begin()) return false;
  const auto i = find(call.object);
  if (!i) return fail("no such object");
  const std::optional<FormRequest> request = form_request(call, *i == 0);
  if (!request) return fail("no such member, or other arguments");
  switch (*request) {
    case FormRequest::close_form:
      set_result(call, 0);
      request_close();
      return true;
    case FormRequest::message_box:
      return ask_box(call);
    case FormRequest::call_form:
      return call_other_form(call);
    case FormRequest::set_focus:
      return focus_on(*i);
    case FormRequest::caption:
      return show_text(*i, Shown::caption, call.arguments[0].text);
    case FormRequest::refresh:
      surface_.repaint(*i);
      return true;
  }
  return false;
}

void FormSession::report_failure(int reason, std::string_view what) {
  if (stopped_) return;  // the run is over; what fails now is its ending
  surface_.failure_reported(reason, what);
  diagnostics_ << module_.module_name << ": failure " << reason << ": "
               << cp1252_to_utf8(trim_right(what));
  if (!why_.empty()) diagnostics_ << ": " << why_;
  diagnostics_ << std::endl;
  why_.clear();
}

bool FormSession::ask_box(Invocation& call) {
  const std::int32_t style = call.arguments[1].integer;
  const std::int32_t buttons = style & box::buttons_mask;
  if (buttons != box::buttons_ok && buttons != box::buttons_yes_no) {
    return fail("message box style " + std::to_string(style) + " is not offered");
  }
  const std::optional<std::int32_t> answer =
      surface_.ask({trim_right(call.arguments[0].text), style});
  if (!answer || stopped_) {
    set_result(call, box::no);
    return fail("the box was not answered");
  }
  set_result(call, *answer);
  return true;
}

bool FormSession::call_other_form(Invocation& call) {
  const std::optional<std::string> error =
      surface_.call_form(trim_right(call.arguments[0].text), trim_right(call.arguments[1].text));
  if (error) return fail(*error);
  set_result(call, 0);
  return true;
}

bool FormSession::focus_on(std::size_t control) {
  if (!focusable(control)) return fail("the control cannot take the focus");
  if (closing_ || focus_ == control) return true;
  move_focus(control, FocusMove::other);
  return true;
}

}  // namespace vantrexo
