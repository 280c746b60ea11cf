// JSON-RPC 2.0 messages of the local automation API, one per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// A longer line is refused and its connection closed: nothing a client
// legitimately sends comes near it.
constexpr size_t API_MAX_MESSAGE = 1u << 20;

enum ApiErrorCode : int {
    API_PARSE_ERROR = -32700,
    API_INVALID_REQUEST = -32600,
    API_METHOD_NOT_FOUND = -32601,
    API_INVALID_PARAMS = -32602,
    API_INTERNAL_ERROR = -32603,
    API_NOT_AUTHORISED = -32001,  // no auth, or a wrong token
    API_REFUSED = -32000,         // the method ran and refused, with the CLI's message
};

struct ApiRequest {
    nlohmann::json id;            // null for a notification
    bool notification = false;    // no "id": no response is sent
    std::string method;
    nlohmann::json params;        // an object or an array; empty object when absent
};

// Parses one message. Returns 0 with *request, or -1 with *errorResponse
// holding the complete error response to send (parse error, invalid
// request). Never throws, whatever the text.
int32_t ParseApiRequest(const std::string& text, ApiRequest* request, std::string* errorResponse);

// Response and notification texts, without the line break.
std::string ApiResult(const nlohmann::json& id, const nlohmann::json& result);
std::string ApiError(const nlohmann::json& id, int code, const std::string& message);
std::string ApiNotification(const std::string& method, const nlohmann::json& params);
