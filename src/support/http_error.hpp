// The failure of an HTTP exchange: a kind to decide on and the display text
// to show. Apart from the client so that the error kinds built from it do not
// bring the whole client along.
#pragma once

#include <string>
#include <utility>

namespace talvoren::support {

class HttpError {
 public:
  enum class Kind { Timeout, Connect, Request, Body, Cancelled, Unavailable };
  HttpError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind() const { return kind_; }
  bool is_timeout() const { return kind_ == Kind::Timeout; }
  // The display text, e.g. "operation timed out".
  const std::string& text() const { return text_; }

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace talvoren::support
