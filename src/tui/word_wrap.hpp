// Wrapping text at word boundaries to a width in terminal cells, as the
// dashboard's output pane shows it. Each newline-separated piece is wrapped
// on its own (a final newline does not start another line); blanks at a
// wrap point are dropped, leading blanks of a piece stay, and a word wider
// than the width is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvoren::tui {

// Calls `emit(line)` for each wrapped line in order, where each line is a
// view into `text`, until `emit` returns false. Width 0 gives no lines.
template <typename Emit>
void for_each_wrapped_line(std::string_view text, std::uint16_t width, Emit&& emit);

// Number of wrapped lines of `text` at `width`.
std::size_t wrapped_line_count(std::string_view text, std::uint16_t width);

namespace detail {
// Wraps one piece (no newline in it); returns false when `emit` asked to stop.
bool wrap_piece(std::string_view piece, std::uint16_t width,
                bool (*emit)(void* context, std::string_view line), void* context);
}  // namespace detail

template <typename Emit>
void for_each_wrapped_line(std::string_view text, std::uint16_t width, Emit&& emit) {
  if (width == 0) return;
  auto call = [](void* context, std::string_view line) {
    return static_cast<bool>((*static_cast<std::remove_reference_t<Emit>*>(context))(line));
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (!detail::wrap_piece(piece, width, call, &emit)) return;
    start = end + 1;
  }
}

}  // namespace talvoren::tui
