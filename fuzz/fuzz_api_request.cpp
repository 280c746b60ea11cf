// Any bytes as one API message: the parser never throws, and either takes a
// request apart or answers with an error response that is itself valid
// JSON-RPC.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/jsonrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ApiRequest request;
    std::string error;
    if (ParseApiRequest(text, &request, &error) == 0) {
        if (!request.params.is_object() && !request.params.is_array())
            std::abort();
        // A response to it must be valid JSON whatever its id holds.
        if (nlohmann::json::parse(ApiResult(request.id, request.params), nullptr, false).is_discarded())
            std::abort();
        return 0;
    }
    const nlohmann::json reply = nlohmann::json::parse(error, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("error") || !reply["error"].contains("code"))
        std::abort();
    return 0;
}
