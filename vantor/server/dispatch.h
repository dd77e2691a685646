#pragma once
// The one response envelope a Vantor server builds for each request envelope.

#include "vantor/types/application.h"
#include "vantor/types/types.h"

namespace orvane::server {

// Dispatch calls the application for the request's body (echo and flush never reach it) and
// builds the response; a request without a body gets the exception "Unknown request".
// Callers hold the server-wide application lock.
types::Response Dispatch(types::Application& app, const types::Request& req);

}  // namespace orvane::server
