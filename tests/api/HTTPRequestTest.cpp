// httpGet from a resource of the real server against a local HTTP server.

#include "ApiTestSupport.h"
#include "LoopbackHTTPServer.h"

#include <gtest/gtest.h>

#include <string>

namespace api_test {
TEST(ScriptHTTP, BodyInPiecesRedirectsRefusalsAndAborts) {
  NetEventTest::CLoopbackHTTPServer http;
  ASSERT_NE(http.GetPort(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(http.GetPort());
  const std::string refused = "http://127.0.0.1:" + std::to_string(FindFreePort()) + "/";
  const std::string script = R"(
			local function fetch(tag, url, abort)
				local pieces, bytes, body = 0, 0, ""
				httpGet(url, "", function(data)
					pieces = pieces + 1
					bytes = bytes + #data
					if #body < 16 then body = body .. data end
					if abort then return 0 end
				end, function(result, status)
					print(string.format("%s result=%d status=%d pieces=%d bytes=%d body=%s", tag, result, status, pieces, bytes, string.sub(body, 1, 5)))
				end)
			end
			fetch("BIG", ")" +
                             base + R"(/big", false)
			fetch("REDIRECT", ")" +
                             base + R"(/redirect", false)
			fetch("REFUSED", ")" +
                             refused + R"(", false)
			fetch("ABORT", ")" +
                             base + R"(/big", true)
		)";
  ApiServer server(script);
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  for (const char* tag : {"BIG", "REDIRECT", "REFUSED", "ABORT"})
    ASSERT_TRUE(server.WaitForOutput(std::string(tag) + " result=")) << tag << server.GetOutput();
  const std::string& output = server.GetOutput();

  const auto big = OutputField(output, "BIG");
  int result = -1, status = -1, pieces = 0, bytes = 0;
  ASSERT_EQ(std::sscanf(big->c_str(), "result=%d status=%d pieces=%d bytes=%d", &result, &status, &pieces, &bytes), 4)
      << *big;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(status, 200);
  EXPECT_GT(pieces, 1);  // delivered in pieces
  EXPECT_EQ(bytes, static_cast<int>(NetEventTest::CLoopbackHTTPServer::BIG_SIZE));

  EXPECT_EQ(*OutputField(output, "REDIRECT"), "result=0 status=200 pieces=1 bytes=5 body=final");

  const auto refusedLine = OutputField(output, "REFUSED");
  ASSERT_EQ(std::sscanf(refusedLine->c_str(), "result=%d status=%d pieces=%d", &result, &status, &pieces), 3);
  EXPECT_EQ(result, 7);  // could not connect
  EXPECT_EQ(status, 0);
  EXPECT_EQ(pieces, 0);

  const auto abortLine = OutputField(output, "ABORT");
  ASSERT_EQ(std::sscanf(abortLine->c_str(), "result=%d status=%d pieces=%d", &result, &status, &pieces), 3);
  EXPECT_EQ(result, 23);  // the write callback refused the data
  EXPECT_EQ(pieces, 1);
}
// Squirrel functions called from native code give their caller no value: an export called
// from Lua returns nothing, and a data callback's return value does not stop a transfer.
TEST(ScriptHTTP, SquirrelCallbacksAndExportsGiveTheirNativeCallerNoValue) {
  NetEventTest::CLoopbackHTTPServer http;
  ASSERT_NE(http.GetPort(), 0);
  const std::string squirrel = R"(
			exportFunction("twice", function(x) { print("TWICE " + (x * 2)); return x * 2; });
			local got = { pieces = 0, bytes = 0 };
			httpGet("http://127.0.0.1:)" +
                               std::to_string(http.GetPort()) + R"(/big", "", function(data) {
				got.pieces += 1;
				got.bytes += data.len();
				return 0;
			}, function(result, status) {
				print("SQHTTP " + result + " " + status + " " + (got.pieces > 1) + " " + got.bytes);
			});
		)";
  const std::string lua = R"(
			local twice = thisResource:getExport("twice")
			print("EXPORT " .. select("#", twice(21)) .. " " .. tostring((twice(4))))
		)";
  ApiServer server(lua, {{"meta.xml", "<meta><script src=\"main.nut\" type=\"server\" language=\"squirrel\"/>"
                                      "<script src=\"main.lua\" type=\"server\" language=\"lua\"/></meta>"},
                         {"main.nut", squirrel}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  ASSERT_TRUE(server.WaitForOutput("EXPORT ")) << server.GetOutput();
  EXPECT_EQ(OutputField(server.GetOutput(), "EXPORT"), "0 nil");
  EXPECT_EQ(OutputField(server.GetOutput(), "TWICE"), "42");
  ASSERT_TRUE(server.WaitForOutput("SQHTTP ")) << server.GetOutput();
  EXPECT_EQ(OutputField(server.GetOutput(), "SQHTTP"),
            "0 200 true " + std::to_string(NetEventTest::CLoopbackHTTPServer::BIG_SIZE));
}
}  // namespace api_test
