/*
 * Checks incoming request texts and builds outgoing ones. ParseApiRequest goes from the outside in
 * (size, JSON, object, id, then the other members) and stops at the first failure with a finished
 * error text from ApiError. All outgoing texts pass through Dump, which keeps each on one line.
 */
#include "api/jsonrpc.h"

using nlohmann::json;

namespace {

// Text for a JSON document that may carry any bytes a client sent: invalid
// UTF-8 is replaced rather than refused, so an error about it can be sent.
std::string Dump(const json& j)
{
    // An indent of -1 gives compact output without line breaks, which the line-based protocol
    // needs.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int32_t ParseApiRequest(const std::string& text, ApiRequest* request, std::string* errorResponse)
{
    if (text.size() > API_MAX_MESSAGE) {
        *errorResponse = ApiError(nullptr, API_INVALID_REQUEST, "message longer than 1 MiB");
        return -1;
    }
    // parse(..., nullptr, false): a discarded value instead of an exception.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        *errorResponse = ApiError(nullptr, API_PARSE_ERROR, "not valid JSON");
        return -1;
    }
    if (!message.is_object()) {
        *errorResponse = ApiError(nullptr, API_INVALID_REQUEST, "a request is a JSON object");
        return -1;
    }
    const auto idAt = message.find("id");
    // The id is settled before the other members, so that later errors can carry it back. An id of
    // a wrong type, such as 1.5 or an object, is answered with null instead.
    const json id = idAt == message.end() ? json(nullptr) : *idAt;
    if (idAt != message.end() && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
        *errorResponse = ApiError(nullptr, API_INVALID_REQUEST, "id must be a string, an integer or null");
        return -1;
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
        *errorResponse = ApiError(id, API_INVALID_REQUEST, "jsonrpc must be \"2.0\"");
        return -1;
    }
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        *errorResponse = ApiError(id, API_INVALID_REQUEST, "method must be a string");
        return -1;
    }
    const auto params = message.find("params");
    if (params != message.end() && !params->is_object() && !params->is_array()) {
        *errorResponse = ApiError(id, API_INVALID_REQUEST, "params must be an object or an array");
        return -1;
    }
    // The request is filled only after every check has passed; on failure it is left untouched.
    request->id = id;
    // Absent and null differ: "id": null still gets a response, a message without id gets none.
    request->notification = idAt == message.end();
    request->method = method->get<std::string>();
    request->params = params == message.end() ? json::object() : *params;
    return 0;
}

std::string ApiResult(const json& id, const json& result)
{
    return Dump(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

std::string ApiError(const json& id, int code, const std::string& message)
{
    // The inner list becomes an object because each of its elements is a pair that starts with a
    // string.
    return Dump(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

std::string ApiNotification(const std::string& method, const json& params)
{
    return Dump(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}
