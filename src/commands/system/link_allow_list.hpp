// The links the page may hand to the desktop: the product's web site (bare and with
// "www."), the OpenAI platform console, Google AI Studio and the Groq console over https,
// and a mail to the support address. Host names and address are held in lower case.
#pragma once

#include <array>
#include <string_view>

namespace vexorant::commands::system {

inline constexpr std::array<std::string_view, 5> kAllowedLinkHosts = {
    "vexorant.app", "www.vexorant.app", "platform.openai.com", "aistudio.google.com", "console.groq.com",
};
inline constexpr std::string_view kSupportAddress = "support@vexorant.app";

// True for an https link whose host is one of the allowed hosts (port, credentials,
// path, query and fragment are not looked at), and for "mailto:" and exactly the support
// address, without query or fragment. The text is trimmed of white space first and read
// as a browser reads it. A link that still holds an ASCII control character is refused:
// the reading drops tabs, line breaks and controls at the ends, so the text the desktop
// would get is not the one that was checked.
bool is_allowed_external_url(std::string_view text);

}  // namespace vexorant::commands::system
