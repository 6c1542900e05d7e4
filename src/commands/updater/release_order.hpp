// The order in which releases follow each other: semantic-version precedence, with the
// build metadata deciding between versions that precedence alone calls equal, so that a
// rebuild published as 1.2.0+2 is offered over a running 1.2.0+1 (and over 1.2.0).
#pragma once

#include <compare>

#include "config/semantic_version.hpp"

namespace vexorant::commands::updater {

// Build identifiers are compared in turn: numeric ones by value and below alphanumeric
// ones, alphanumeric ones byte by byte; a list that is a prefix of the other comes first,
// so a version without build metadata precedes the same version with some.
std::strong_ordering compare_releases(const config::SemanticVersion& a, const config::SemanticVersion& b);

}  // namespace vexorant::commands::updater
