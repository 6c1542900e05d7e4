// Texts as a debugging display shows them: quoted, with quotation marks, backslashes and
// control characters escaped, and invalid UTF-8 replaced. Error texts quote outside input
// this way so that it cannot break their line or fake their shape.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::json {

std::string quoted_for_display(std::string_view raw);

}  // namespace vexorant::json
