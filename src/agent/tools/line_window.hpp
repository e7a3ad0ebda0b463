// The window of a file's lines that the read tool shows, built from the text
// as it is read chunk by chunk: every line is counted, but only the window's
// lines are kept, so a file of any size is shown with memory bounded by what
// is shown. Lines are those of split_lines. One per read; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoren::agent::tools {

// A line cut short because the window's text reached its bound.
struct CutLine {
  std::uint64_t number = 0;      // 1-based
  std::uint64_t kept_bytes = 0;  // of its text, ending on a character boundary
  std::uint64_t line_bytes = 0;  // its whole text
};

class LineWindow {
 public:
  struct Options {
    std::uint64_t first = 0;  // 0-based number of the first line to keep
    std::uint64_t count = 0;  // at most this many lines are kept
    bool numbered = true;     // each line in the form numbered_lines gives
    // The kept text stops growing here: the line that crosses it is cut
    // (at a character boundary) and no later line is kept. A line's number
    // may run a few bytes past it.
    std::size_t max_bytes = 0;
  };

  explicit LineWindow(Options options) : options_(options) {}

  // The next chunk of the text; chunks may be cut anywhere.
  void append(std::string_view chunk);
  // Ends the text: a last line without "\n" counts too.
  void finish();

  // Lines in the whole text (once finished).
  std::uint64_t total() const { return total_; }
  // Lines kept, whole or (the last) cut.
  std::uint64_t shown() const { return shown_; }
  const std::optional<CutLine>& cut_line() const { return cut_line_; }
  // The kept lines joined with "\n".
  std::string take_text() { return std::move(text_); }

 private:
  void begin_line();
  void end_line();
  void take_line_text(std::string_view bytes, bool line_ends);
  void keep(std::string_view bytes);

  Options options_;
  std::string text_;
  std::uint64_t total_ = 0;  // lines ended so far
  std::uint64_t shown_ = 0;
  std::optional<CutLine> cut_line_;
  bool in_line_ = false;     // bytes of a line not yet ended have come
  bool keeping_ = false;     // that line is being kept
  bool closed_ = false;      // the bound was reached: no further line is kept
  bool measuring_ = false;   // that line is the cut one, whose length is still counted
  bool pending_cr_ = false;  // a "\r" ended the last chunk; a "\n" next would drop it
  std::uint64_t line_bytes_ = 0;
  std::size_t line_start_ = 0;  // where the kept line's text begins in text_
};

}  // namespace talvoren::agent::tools
