// How a log record writes text it was given (a message, a field's value):
// whatever the text holds, it cannot start a record of its own or drive the
// terminal, and ordinary text is copied as it is. Pure functions; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::support::log {

// Where a text stands in a record.
enum class TextRole {
  // The message: a line feed starts a continuation line of four blanks
  // (none when that line is empty), so the program's own texts of several
  // lines stay readable and a continuation never starts at column 0, where
  // records start; a line feed that ends the message adds no line; a tab
  // stays.
  Message,
  // A field's value: a line feed is written "\n" and a tab "\t", so a
  // value stays on its record's line.
  Value,
};

// Appends `text` to `out` for its role. In both roles a carriage return is
// written "\r" and every other C0 control, DEL and every C1 control
// (U+0080 to U+009F) as "\u001b" and the like; a backslash is not escaped,
// so a text escaped already reads as it did. Bytes that are not UTF-8 are
// written as U+FFFD. Runs of ordinary text (printable ASCII, valid UTF-8
// characters beyond U+009F) are copied in one go.
void append_record_text(std::string& out, std::string_view text, TextRole role);

// Whether `text` is valid UTF-8, found as `append_record_text` reads it:
// runs of ordinary text a block at a time.
bool is_valid_record_text(std::string_view text);

// Whether the escaper reads thirty-two bytes at a time where the processor
// can (the default), or sixteen: for testing both readers on one machine.
void use_wide_blocks(bool wide);

}  // namespace talvoren::support::log
