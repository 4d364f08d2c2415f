#pragma once
// Which addresses the page may hand to the system's default handler: web pages over https, mail
// and phone links. Everything else (file:, http:, javascript:, custom schemes) is refused.
#include <string>
#include <string_view>

#include "lib/error.h"

namespace platform {

lib::Status<std::string> check_openable_url(std::string_view url);

// Opens the address in the system's browser (or mail or phone program) when the rule above
// allows it.
lib::Status<std::string> open_external_url(const std::string& url);

}  // namespace platform
