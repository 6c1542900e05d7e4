// One request through libcurl's multi interface, with the caller's handlers, time-outs
// and stop token. Internal to the http module; Client is its only user.
#pragma once

#include <expected>
#include <stop_token>

#include "http/client.hpp"

namespace vexorant::http::detail {

std::expected<StreamResult, Error> run_transfer(const ClientOptions& options, const Request& request,
                                                const HeadHandler& on_head, const PieceHandler& on_piece,
                                                std::stop_token stop);

}  // namespace vexorant::http::detail
