/*
 * Feeds chunks through a per-line state machine: append splits them at "\n", begin_line decides
 * whether the new line is in the window and writes its separator and number, keep appends bytes
 * under the byte bound, and end_line counts the line. finish must follow the last chunk to settle
 * a trailing "\r" and an unterminated last line.
 */
#include "agent/tools/line_window.hpp"

#include <fmt/format.h>

#include <iterator>

#include "support/text.hpp"

namespace talvoren::agent::tools {

void LineWindow::append(std::string_view chunk) {
  while (!chunk.empty()) {
    if (!in_line_) begin_line();
    const std::size_t end = chunk.find('\n');
    take_line_text(chunk.substr(0, end), end != std::string_view::npos);
    if (end == std::string_view::npos) return;
    end_line();
    chunk.remove_prefix(end + 1);
  }
}

void LineWindow::finish() {
  if (pending_cr_) {
    // No "\n" came after it, so it belongs to the line.
    pending_cr_ = false;
    keep("\r");
  }
  if (in_line_) end_line();
}

void LineWindow::begin_line() {
  in_line_ = true;
  line_bytes_ = 0;
  const std::uint64_t index = total_;
  // Written as index - first >= count so that first + count cannot overflow; with first 10 and
  // count 5, indexes 10 to 14 are kept, numbered 11 to 15.
  if (closed_ || index < options_.first || index - options_.first >= options_.count) return;
  if (text_.size() >= options_.max_bytes) {
    closed_ = true;
    return;
  }
  if (shown_ > 0) text_ += '\n';
  if (options_.numbered) fmt::format_to(std::back_inserter(text_), "{:>6}| ", index + 1);
  line_start_ = text_.size();
  keeping_ = true;
  ++shown_;
}

void LineWindow::end_line() {
  if (measuring_) cut_line_->line_bytes = line_bytes_;
  measuring_ = false;
  keeping_ = false;
  in_line_ = false;
  ++total_;
}

void LineWindow::take_line_text(std::string_view bytes, bool line_ends) {
  if (pending_cr_) {
    pending_cr_ = false;
    // An empty piece that ends the line means this chunk began with "\n", so the carried "\r" was
    // half of a "\r\n" and is dropped.
    if (!line_ends || !bytes.empty()) keep("\r");  // not the "\r" of a "\r\n"
  }
  if (bytes.ends_with('\r')) {
    bytes.remove_suffix(1);
    // Whether it is part of the line shows only once the next chunk comes.
    if (!line_ends) pending_cr_ = true;
  }
  keep(bytes);
}

void LineWindow::keep(std::string_view bytes) {
  line_bytes_ += bytes.size();
  if (!keeping_) return;
  const std::size_t room =
      text_.size() < options_.max_bytes ? options_.max_bytes - text_.size() : 0;
  if (bytes.size() <= room) {
    text_ += bytes;
    return;
  }
  text_ += bytes.substr(0, room);
  const std::string_view kept = std::string_view(text_).substr(line_start_);
  // The room may end inside a multi-byte character, so the kept part of the line is trimmed back
  // to its last whole character.
  text_.resize(line_start_ + support::complete_prefix(kept));
  cut_line_ = CutLine{total_ + 1, text_.size() - line_start_, 0};
  keeping_ = false;
  closed_ = true;
  measuring_ = true;
}

}  // namespace talvoren::agent::tools
