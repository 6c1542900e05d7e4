// The body of a streamed generation request: the caller's contents, the client's
// generation settings, the four safety settings that block nothing, and an optional
// system instruction. As a generic JSON value its members are written in name order:
// "contents", "generationConfig", "safetySettings", then "systemInstruction".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::commands::streaming_gemini {

// {"parts": [{"text": prompt}], "role": "user"}: the one entry every plain caller sends.
nlohmann::json user_text_content(std::string prompt);

// [{"category": c, "threshold": "BLOCK_NONE"}] for harassment, hate speech, sexually
// explicit and dangerous content, in that order.
nlohmann::json gemini_safety_settings();

// "systemInstruction" is present only when an instruction is given, an empty one included.
nlohmann::json gemini_request_body(std::vector<nlohmann::json> contents, nlohmann::json generation_config,
                                   std::optional<std::string> system_instruction);

// The compact text sent on the wire. Never fails: invalid UTF-8 in a text becomes U+FFFD.
std::string gemini_body_text(const nlohmann::json& body);

}  // namespace vexorant::commands::streaming_gemini
