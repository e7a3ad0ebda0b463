#include "tui/word_wrap.hpp"

#include "tui/display_width.hpp"

namespace talvoren::tui {
namespace {

// The cells and bytes of the character at the start of `text`.
struct Glyph {
  int width;
  std::size_t length;
};
Glyph glyph_at(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte >= 0x20 && byte < 0x7F) return {1, 1};
  const auto [cp, length] = decode_char(text);
  return {char_width(cp), length};
}

}  // namespace

bool detail::wrap_piece(std::string_view piece, std::uint16_t width,
                        bool (*emit)(void* context, std::string_view line), void* context) {
  if (piece.empty()) return emit(context, piece);
  std::size_t line_start = 0;  // where the current line begins
  std::size_t line_end = 0;    // end of what the current line holds so far
  std::size_t line_width = 0;
  std::size_t pos = 0;
  bool first_token = true;

  while (pos < piece.size()) {
    // The next token: a run of blanks or a word.
    const bool blank = piece[pos] == ' ';
    std::size_t token_end = pos;
    std::size_t token_width = 0;
    while (token_end < piece.size() && (piece[token_end] == ' ') == blank) {
      const Glyph g = glyph_at(piece.substr(token_end));
      token_width += static_cast<std::size_t>(g.width);
      token_end += g.length;
    }
    if (blank && !first_token) {
      // Blanks between words count only if a word follows on the same line.
      std::size_t word_end = token_end;
      std::size_t word_width = 0;
      while (word_end < piece.size() && piece[word_end] != ' ') {
        const Glyph g = glyph_at(piece.substr(word_end));
        word_width += static_cast<std::size_t>(g.width);
        word_end += g.length;
      }
      if (word_end > token_end && line_width + token_width + word_width <= width) {
        line_width += token_width + word_width;
        line_end = word_end;
        pos = word_end;
        continue;
      }
      if (word_end == token_end) break;  // trailing blanks are dropped
      // The word goes to a new line; the blanks before it vanish at the break.
      if (!emit(context, piece.substr(line_start, line_end - line_start))) return false;
      line_start = line_end = token_end;
      line_width = 0;
      pos = token_end;
      first_token = false;
      continue;
    }
    first_token = false;
    if (line_width + token_width <= width) {
      line_width += token_width;
      line_end = token_end;
      pos = token_end;
      continue;
    }
    if (line_width > 0) {
      if (!emit(context, piece.substr(line_start, line_end - line_start))) return false;
      line_start = line_end = pos;
      line_width = 0;
      if (token_width <= width) continue;
    }
    // A token wider than the whole line is broken between characters.
    while (pos < token_end) {
      const Glyph g = glyph_at(piece.substr(pos));
      if (line_width + static_cast<std::size_t>(g.width) > width && line_width > 0) {
        if (!emit(context, piece.substr(line_start, line_end - line_start))) return false;
        line_start = line_end = pos;
        line_width = 0;
      }
      line_width += static_cast<std::size_t>(g.width);
      pos += g.length;
      line_end = pos;
    }
  }
  if (line_end > line_start || line_start == 0)
    return emit(context, piece.substr(line_start, line_end - line_start));
  return true;
}

std::size_t wrapped_line_count(std::string_view text, std::uint16_t width) {
  std::size_t count = 0;
  for_each_wrapped_line(text, width, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

}  // namespace talvoren::tui
