#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "sorvane/platform/shell_test_transport.h"

namespace sorvane {
const AssetTable& shell_fixture_ui();
}

using namespace sorvane;
using nlohmann::json;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data: sormedia: sormedia://localhost; media-src sormedia: "
    "sormedia://localhost blob:; script-src 'self'; connect-src ipc: ipc://localhost";

struct TransportFixture : ::testing::Test {
  std::shared_ptr<ShellCore> core;
  std::unique_ptr<AppHandle> app;
  std::unique_ptr<TestTransport> transport;
  std::string host;

  void SetUp() override { open(); }

  // A fresh core, handle and transport serving it.
  void open() {
    ShellConfig cfg;
    cfg.product_name = "Sorvane";
    cfg.content_security_policy = kPolicy;
    cfg.assets = &shell_fixture_ui();
    core = std::make_shared<ShellCore>(cfg);
    app = std::make_unique<AppHandle>(core);
    CommandRegistry reg;
    reg.add("echo", [](CommandCall& c) { c.responder.resolve(c.payload); });
    core->set_invoke_handler(reg.handler());
    // Answers from another thread, echoing the range it was asked for.
    core->register_scheme("sormedia", [](AppHandle& a, SchemeRequest req, SchemeResponder r) {
      net::post(a.blocking_pool(), [req = std::move(req), r] {
        SchemeResponse resp{206, {}, req.method + " " + req.path + " " + req.headers.get("Range").value_or("-")};
        resp.headers.set("Content-Range", "bytes 0-1/10");
        r.respond(std::move(resp));
      });
    });
    transport = std::make_unique<TestTransport>(core);
    transport->start();
    host = "127.0.0.1:" + std::to_string(transport->port());
  }

  http::response<http::string_body> get(const std::string& target, const std::string& host_header,
                                        const std::string& origin = "", const std::string& range = "") {
    net::io_context io;
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), transport->port()));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_header);
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (!range.empty()) req.set(http::field::range, range);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
  }

  std::string tok() const { return "/" + transport->token(); }
};

}  // namespace

TEST_F(TransportFixture, EveryRequestNeedsTokenHostAndOrigin) {
  std::string wrong_token = "/" + std::string(transport->token().size(), 'a');
  struct Case {
    std::string target, host, origin;
    unsigned status;
  } cases[] = {
      {tok() + "/index.html", host, "", 200},
      {tok() + "/index.html", host, "http://" + host, 200},
      {"/index.html", host, "", 403},
      {wrong_token + "/index.html", host, "", 403},
      {tok() + "x/index.html", host, "", 403},
      {tok(), host, "", 403},
      {tok() + "/index.html", "localhost:" + std::to_string(transport->port()), "", 403},
      {tok() + "/index.html", "evil.example", "", 403},
      {tok() + "/index.html", host, "http://evil.example", 403},
      {tok() + "/index.html", host, "null", 403},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get(c.target, c.host, c.origin).result_int(), c.status) << c.target << " " << c.host << " " << c.origin;
}

TEST_F(TransportFixture, PagesGetTheInterfaceFirstAndALoopbackPolicy) {
  auto res = get(tok() + "/index.html", host);
  ASSERT_EQ(res.result_int(), 200u);
  std::string body = res.body();
  auto tag = "<script src=\"" + tok() + "/__sorvane/bridge.js\"></script>";
  auto at = body.find(tag);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(at, body.find("<script>"));
  std::string csp(res["Content-Security-Policy"]);
  EXPECT_NE(csp.find("connect-src 'self' ipc:"), std::string::npos) << csp;
  EXPECT_NE(csp.find("media-src 'self' sormedia:"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;

  auto bridge = get(tok() + "/__sorvane/bridge.js", host);
  EXPECT_EQ(bridge.result_int(), 200u);
  EXPECT_NE(bridge.body().find("ws://" + host + tok() + "/__sorvane/ipc"), std::string::npos);

  auto script = get(tok() + "/app.js", host);
  EXPECT_EQ(script.result_int(), 200u);
  EXPECT_EQ(script.count("Content-Security-Policy"), 0u);
  EXPECT_EQ(script.body().find("__sorvane"), std::string::npos);
}

TEST_F(TransportFixture, SchemeRequestsPassTheirRangeThroughAndWaitForTheAnswer) {
  auto res = get(tok() + "/sormedia/abc123", host, "", "bytes=0-1");
  EXPECT_EQ(res.result_int(), 206u);
  EXPECT_EQ(res.body(), "GET /abc123 bytes=0-1");
  EXPECT_EQ(res[http::field::content_range], "bytes 0-1/10");
}

// A media answer can come from another thread after the transport has gone
// (a test host stopping while the page still loads a picture). The session
// that waited for it went with the transport's io_context; one kept alive by
// the answer closed its socket later through a freed service (seen under the
// address sanitizer).
TEST_F(TransportFixture, AnAnswerAfterTheTransportStoppedTouchesNothingOfIt) {
  std::promise<SchemeResponder> asked;
  core->register_scheme("late", [&asked](AppHandle&, SchemeRequest, SchemeResponder r) { asked.set_value(r); });
  net::io_context io;
  beast::tcp_stream s(io);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), transport->port()));
  http::request<http::empty_body> req{http::verb::get, tok() + "/late/picture", 11};
  req.set(http::field::host, host);
  http::write(s, req);
  auto answer = asked.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  SchemeResponder responder = answer.get();
  transport.reset();
  responder.respond(SchemeResponse{200, {}, "too late"});
  responder = SchemeResponder();
  // The client sees its connection end without an answer.
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  s.expires_after(std::chrono::seconds(10));
  http::read(s, buf, res, ec);
  EXPECT_TRUE(ec) << res.result_int();
}

TEST_F(TransportFixture, WebSocketCarriesCommandsAndEvents) {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), transport->port()));
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  ws.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
  ws.handshake(host, tok() + "/__sorvane/ipc");
  auto call = [&](int seq, const json& msg) {
    ws.write(net::buffer(json{{"seq", seq}, {"msg", msg.dump()}}.dump()));
    beast::flat_buffer buf;
    ws.read(buf);
    return json::parse(beast::buffers_to_string(buf.data()));
  };
  EXPECT_EQ(call(1, {{"cmd", "echo"}, {"args", {{"a", 1}}}}),
            (json{{"seq", 1}, {"answer", {{"ok", true}, {"value", {{"a", 1}}}}}}));
  EXPECT_EQ(call(2, {{"cmd", "nope"}})["answer"], (json{{"ok", false}, {"error", "Command nope not found"}}));
  EXPECT_EQ(call(3, {{"cmd", "plugin:opener|open_url"}})["answer"]["error"],
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(call(4, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "changed"}, {"handler", 9}}}})["answer"]["ok"],
            true);
  app->emit("changed", json::object());
  beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(json::parse(beast::buffers_to_string(buf.data())),
            (json{{"event", "changed"}, {"payload", json::object()}, {"ids", {9}}}));
}

TEST_F(TransportFixture, ThePagesFocusDrivesTheFocusMirror) {
  std::vector<bool> seen;
  core->focus_listeners.push_back([&seen](bool f) { seen.push_back(f); });
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), transport->port()));
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  ws.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
  ws.handshake(host, tok() + "/__sorvane/ipc");
  // Messages are handled in order, so the echo's answer follows the focus change.
  auto focus_then_echo = [&](const json& focus, int seq) {
    ws.write(net::buffer(focus.dump()));
    ws.write(net::buffer(json{{"seq", seq}, {"msg", json{{"cmd", "echo"}}.dump()}}.dump()));
    beast::flat_buffer buf;
    ws.read(buf);
    return core->focused.load();
  };
  EXPECT_TRUE(focus_then_echo({{"focus", true}}, 1));
  EXPECT_FALSE(focus_then_echo({{"focus", false}}, 2));
  // Not a focus report: nothing changes.
  EXPECT_FALSE(focus_then_echo({{"focus", 1}}, 3));
  EXPECT_FALSE(focus_then_echo({{"focus", true}, {"seq", 9}}, 4));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// Answers come from other threads (the core's blocking pool, its runtime).
// One under way while the host lets go of the transport, the handle and the
// core must keep none of them: the answering thread would then be the one to
// end the core, one of the core's own threads (seen under the undefined
// behaviour sanitizer as a blocking-pool thread left running a destroyed
// scheduler). Many answers stream from the pool while the owners go, so the
// host's last release lands amid one nearly every round.
TEST_F(TransportFixture, AnswersUnderWayKeepNeitherTheTransportNorTheCore) {
  constexpr std::size_t kHeld = 1500;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) open();
    auto held = std::make_shared<std::vector<CommandResponder>>();
    std::promise<void> all_held;
    core->set_invoke_handler([held, &all_held](CommandCall& c) {
      held->push_back(c.responder);  // the transport's thread, one at a time
      if (held->size() == kHeld) all_held.set_value();
      return true;
    });
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), transport->port()));
    ws.set_option(websocket::stream_base::decorator(
        [this](websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
    ws.handshake(host, tok() + "/__sorvane/ipc");
    for (std::size_t seq = 0; seq < kHeld; ++seq)
      ws.write(net::buffer(json{{"seq", seq}, {"msg", json{{"cmd", "later"}}.dump()}}.dump()));
    ASSERT_EQ(all_held.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // Two of the pool's threads answer, each every other command, and wait
    // at the start for the host to begin letting go.
    std::atomic<int> started{0};
    std::atomic<bool> releasing{false};
    for (std::size_t first : {std::size_t{0}, std::size_t{1}})
      net::post(app->blocking_pool(), [held, first, &started, &releasing] {
        for (std::size_t i = first; i < held->size(); i += 2) {
          (*held)[i].resolve(static_cast<int>(i));
          if (i == first + 100) {
            ++started;
            while (!releasing) std::this_thread::yield();
          }
        }
      });
    while (started < 2) std::this_thread::yield();
    releasing = true;
    std::weak_ptr<ShellCore> weak = core;
    transport.reset();
    app.reset();
    core.reset();
    EXPECT_TRUE(weak.expired()) << "an answering thread still holds the core";
    if (!weak.expired()) return;  // it would end the core on its own thread
  }
}

TEST_F(TransportFixture, WebSocketWithoutOriginIsRefused) {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), transport->port()));
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  beast::error_code ec;
  ws.handshake(host, tok() + "/__sorvane/ipc", ec);
  EXPECT_TRUE(ec);
}
