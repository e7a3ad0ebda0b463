// Operating-system error texts in the form users of this program see:
// "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace talvoren::support {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& code);

}  // namespace talvoren::support
