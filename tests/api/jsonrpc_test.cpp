// Requests as clients write them, good and bad: each bad one gets the
// JSON-RPC error it deserves.
#include <gtest/gtest.h>

#include "api/jsonrpc.h"

namespace {

using nlohmann::json;

TEST(JsonRpc, RequestsAndNotificationsAreTakenApart)
{
    ApiRequest r;
    std::string error;
    // On success the message's parts land in r, which the later parses here use again, so each
    // must overwrite what the one before left.
    ASSERT_EQ(ParseApiRequest(R"({"jsonrpc":"2.0","id":7,"method":"read","params":{"target":"motor.rpm"}})", &r, &error),
              0);
    EXPECT_EQ(r.id, 7);
    EXPECT_FALSE(r.notification);
    EXPECT_EQ(r.method, "read");
    EXPECT_EQ(r.params["target"], "motor.rpm");
    // Without an id the message is a notification, and absent params still read as an object, so a
    // handler can look up members without a check.
    ASSERT_EQ(ParseApiRequest(R"({"jsonrpc":"2.0","method":"ping"})", &r, &error), 0);
    EXPECT_TRUE(r.notification);
    EXPECT_TRUE(r.params.is_object());
    ASSERT_EQ(ParseApiRequest(R"({"jsonrpc":"2.0","id":"a","method":"m","params":[1,2]})", &r, &error), 0);
    EXPECT_EQ(r.id, "a");
}

TEST(JsonRpc, BadMessagesGetTheirError)
{
    struct Case {
        std::string text;
        int code;
    };
    // The last case is one byte over the limit and all spaces. It must give API_INVALID_REQUEST
    // and not a parse error, so the size is judged before the text is parsed.
    const Case cases[] = {
        {"{", API_PARSE_ERROR},
        {"not json", API_PARSE_ERROR},
        {"\xff\xfe", API_PARSE_ERROR},
        {"[1,2]", API_INVALID_REQUEST},
        {R"({"id":1,"method":"m"})", API_INVALID_REQUEST},                       // no jsonrpc
        {R"({"jsonrpc":"1.0","id":1,"method":"m"})", API_INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", API_INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":{"x":1},"method":"m"})", API_INVALID_REQUEST},
        {R"({"jsonrpc":"2.0","id":1,"method":"m","params":3})", API_INVALID_REQUEST},
        {std::string(API_MAX_MESSAGE + 1, ' '), API_INVALID_REQUEST},
    };
    for (const Case& c : cases) {
        ApiRequest r;
        std::string error;
        ASSERT_EQ(ParseApiRequest(c.text, &r, &error), -1) << c.text.substr(0, 40);
        // On failure error holds a complete JSON-RPC reply, ready to send, not a plain message.
        const json reply = json::parse(error, nullptr, false);
        ASSERT_FALSE(reply.is_discarded()) << error;
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        EXPECT_EQ(reply["error"]["code"], c.code) << c.text.substr(0, 40);
    }
}

TEST(JsonRpc, ResponsesAreValidJsonWhateverTheText)
{
    // The byte \xff is not valid UTF-8, which nlohmann's dump rejects by default with an
    // exception, so ApiError has to handle such text itself.
    const json error = json::parse(ApiError(3, API_REFUSED, "motor.speed: no member \xff"), nullptr, false);
    ASSERT_FALSE(error.is_discarded());
    EXPECT_EQ(error["id"], 3);
    EXPECT_EQ(error["error"]["code"], API_REFUSED);
    const json note = json::parse(ApiNotification("samples", {{"n", 1}}));
    EXPECT_FALSE(note.contains("id"));
    EXPECT_EQ(note["params"]["n"], 1);
}

}  // namespace
