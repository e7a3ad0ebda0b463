// Hiding credentials in what a TOML reading failure quotes back: the frame
// shows a line of the file, and its message may quote a piece of a value.
// The file is scanned as TOML text (no tree is needed, so a text that does
// not parse is scanned too, as far as it goes); a value is a credential when
// a key on its way from the root names one (see `is_credential_key`) or when
// it stands at a credential field's place in a positional (array) record.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::core {

struct RecordShape;

struct MaskedToml {
  // The text with each character of every credential value replaced by one
  // '*': a string keeps its quotes, and every line keeps its line break and
  // its length in characters, so that a column counted in the original still
  // points at the same place.
  std::string text;
  // The 1-based numbers of the lines that hold a mask, ascending.
  std::vector<std::size_t> masked_lines;

  bool masks_line(std::size_t line) const;
  // Whether the character at the 1-based `line` and `column` (counted in
  // characters), or the one just before it, is masked: a reader that stops
  // there stopped in or right after a credential.
  bool masks_place(std::size_t line, std::size_t column) const;
};

// `root` is the shape of the document's root record.
MaskedToml mask_toml_credentials(std::string_view document, const RecordShape& root);

// The TOML reader's message about a place in a credential, with each piece
// of the text it quotes ("saw 'x'", "'123…' is not representable") masked
// one '*' per character; what it says it expected is kept.
std::string mask_quoted_text(std::string_view message);

}  // namespace talvoren::core
