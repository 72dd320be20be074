#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "control_plane/api_types.hpp"
#include "control_plane/service_context.hpp"

namespace qx_remote_control_plane {

// One authenticated API call as the handlers see it.
struct Call {
  std::string_view device_id;  // the verified caller
  const nlohmann::json& body;
  std::string_view parameter;  // the identifier in the path, already checked for shape
  std::int64_t now;
  std::string_view user_agent;
};

using Handler = HandlerResult (*)(ServiceContext&, SqlConnection&, const Call&);

// Unsigned: the signature is inside the body.
HandlerResult register_device_handler(ServiceContext& context, SqlConnection& db, const nlohmann::json& body,
                                      std::int64_t now);

HandlerResult heartbeat(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult accept_legal(ServiceContext& context, SqlConnection& db, const Call& call);
// What the device says it can do beyond the common ground ({"capabilities": ["remote_input"]}): kept
// and handed to the controllers that have it in their address book.
HandlerResult record_capabilities(ServiceContext& context, SqlConnection& db, const Call& call);
// The "capabilities" member of a device in an address book.
nlohmann::json capability_list(bool remote_input);

HandlerResult create_pairing_code(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult claim_pairing_code(ServiceContext& context, SqlConnection& db, const Call& call);

HandlerResult address_book(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult create_address_book_group(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult update_address_book_group(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult move_address_book_device(ServiceContext& context, SqlConnection& db, const Call& call);

HandlerResult request_session(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult pending_sessions(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult accept_session(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult reject_session(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult end_session(ServiceContext& context, SqlConnection& db, const Call& call);
HandlerResult report_connectivity(ServiceContext& context, SqlConnection& db, const Call& call);

// A store failure: logged with its causes, answered with a bare 500.
std::unexpected<ApiError> internal_failure(const Error& error);

}  // namespace qx_remote_control_plane
