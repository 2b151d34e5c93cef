#include "sorvane/platform/shell_test_transport.h"

#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/crypto.h>

#include "sorvane/core/random.h"

namespace sorvane {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

bool same_token(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Adds a source to a directive of a policy when it lacks it.
std::string add_source(std::string policy, std::string_view directive, std::string_view source) {
  std::string key = std::string(directive) + " ";
  auto pos = policy.find(key);
  if (pos == std::string::npos) return policy;
  auto end = policy.find(';', pos);
  if (end == std::string::npos) end = policy.size();
  std::string body = policy.substr(pos, end - pos);
  if (body.find(" " + std::string(source)) != std::string::npos) return policy;
  policy.insert(pos + key.size(), std::string(source) + " ");
  return policy;
}

}  // namespace

std::string TestTransport::loopback_policy(std::string_view policy) {
  std::string p(policy);
  for (auto d : {"img-src", "media-src", "connect-src"}) p = add_source(p, d, "'self'");
  return p;
}

// Where answers from other threads (the core's blocking pool and runtime)
// post into the transport's io_context. They hold this, never the transport:
// an answering thread that held the transport could become its last owner,
// and with it the core's, and end the core on one of the core's own threads.
// Closed before the io_context goes; later answers are dropped.
class AnswerInbox {
 public:
  explicit AnswerInbox(net::io_context& io) : io_(&io) {}

  template <class Handler>
  void post(Handler&& handler) {
    std::lock_guard lock(mutex_);
    if (io_) net::post(*io_, std::forward<Handler>(handler));
  }

  void close() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  net::io_context* io_;
};

// Sessions point back here without owning it; pending operations (and with
// them the sessions) are destroyed with `io` when the transport goes. Owned
// by the TestTransport alone.
struct TestTransport::Impl {
  std::shared_ptr<ShellCore> core;
  AppHandle handle;
  Options options;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::string token;
  unsigned short port = 0;
  const std::shared_ptr<AnswerInbox> inbox = std::make_shared<AnswerInbox>(io);
  // Sessions waiting for a custom scheme's answer, owned here (touched only on
  // the io thread) and not by the answer's responder: a responder may outlive
  // the transport on another thread, and a session it held died after `io`,
  // closing its socket through a freed service. Declared after `io`, these go
  // first.
  std::set<std::shared_ptr<void>> waiting;

  Impl(std::shared_ptr<ShellCore> c, Options o) : core(c), handle(c), options(std::move(o)) {}
  ~Impl() { inbox->close(); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string origin() const { return "http://" + host(); }
  std::string base() const { return origin() + "/" + token + "/"; }

  void accept();
};

namespace {

using Impl = TestTransport::Impl;

class WsSession;
void deliver_to(const std::shared_ptr<AnswerInbox>& inbox, std::weak_ptr<WsSession> session, const std::string& event,
                const std::string& payload_json);

// What the core's event fan-out holds of a session. The fan-out holds its
// sinks on the emitting thread, which may be past the transport's end; a
// session kept alive there would close its socket through the io_context
// already gone. This reaches the session through the inbox and owns nothing.
class SessionSink : public EventSink {
 public:
  SessionSink(std::shared_ptr<AnswerInbox> inbox, std::weak_ptr<WsSession> session)
      : inbox_(std::move(inbox)), session_(std::move(session)) {}
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    deliver_to(inbox_, session_, event, payload_json);
  }

 private:
  std::shared_ptr<AnswerInbox> inbox_;
  std::weak_ptr<WsSession> session_;
};

class WsSession : public PageLink, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Impl* impl, tcp::socket socket) : impl_(impl), ws_(std::move(socket)) {}

  void start(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->sink_ = std::make_shared<SessionSink>(self->impl_->inbox, self);
      self->impl_->core->add_sink(self->sink_);
      self->read();
    });
  }

  std::string label() const override { return "main"; }
  bool local() const override { return true; }

  void deliver_event(const std::string& event, const std::string& payload_json) override {
    deliver_to(impl_->inbox, weak_from_this(), event, payload_json);
  }

  // On the io thread.
  void deliver_here(const std::string& event, const std::string& payload_json) {
    if (auto msg = event_message(event, payload_json)) send(std::move(*msg));
  }

  void open_dialog(bool save, const json& options, CommandResponder responder) override {
    json answer = nullptr;
    if (impl_->options.dialog) answer = impl_->options.dialog(save, options);
    responder.resolve(answer);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->impl_->core->remove_sink(self->sink_.get());
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->on_message(text);
      self->read();
    });
  }

  void on_message(const std::string& text) {
    json m = json::parse(text, nullptr, false);
    // The page's own focus and blur stand in for the window's: over loopback
    // there is no window, and the focus mirror (notifications, read marks)
    // must still be driven. This thread is the front door's, as the main
    // thread is the window's.
    if (m.is_object() && m.contains("focus") && m["focus"].is_boolean() && !m.contains("seq")) {
      bool focused = m["focus"].get<bool>();
      impl_->core->focused = focused;
      for (auto& l : impl_->core->focus_listeners) l(focused);
      return;
    }
    if (m.is_discarded() || !m.is_object() || !m.contains("seq") || !m["seq"].is_number_integer() ||
        !m.contains("msg") || !m["msg"].is_string())
      return;
    auto seq = m["seq"].get<std::int64_t>();
    std::weak_ptr<WsSession> weak = shared_from_this();
    CommandResponder responder([weak, inbox = impl_->inbox, seq](bool ok, std::string answer) {
      std::string out = "{\"seq\":" + std::to_string(seq) + ",\"answer\":" + answer_envelope(ok, answer) + "}";
      inbox->post([weak, out = std::move(out)]() mutable {
        if (auto self = weak.lock()) self->send(std::move(out));
      });
    });
    impl_->core->handle_message(m["msg"].get<std::string>(), *this, std::move(responder), impl_->handle);
  }

  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->queue_.pop_front();
      if (!self->queue_.empty()) self->write_next();
    });
  }

  Impl* impl_;  // outlives every session: they die with its io_context
  std::shared_ptr<SessionSink> sink_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
};

void deliver_to(const std::shared_ptr<AnswerInbox>& inbox, std::weak_ptr<WsSession> session, const std::string& event,
                const std::string& payload_json) {
  inbox->post([session = std::move(session), event, payload_json] {
    if (auto s = session.lock()) s->deliver_here(event, payload_json);
  });
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Impl* impl, tcp::socket socket) : impl_(impl), stream_(std::move(socket)) {}

  void read() {
    req_ = {};
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      self->handle();
    });
  }

 private:
  void reply(int status, std::string body, HttpHeaders headers = {}) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(req_.version());
    res->result(static_cast<unsigned>(status));
    res->keep_alive(req_.keep_alive());
    for (const auto& [k, v] : headers.items) res->set(k, v);
    if (!headers.get("Content-Type")) res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    res->body() = std::move(body);
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec || !res->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  void handle() {
    const auto& im = *impl_;
    if (std::string_view(req_[http::field::host]) != im.host()) return reply(403, "forbidden");
    auto origin = req_.find(http::field::origin);
    if (origin != req_.end() && std::string_view(origin->value()) != im.origin()) return reply(403, "forbidden");
    std::string target(req_.target());
    // "/<token>/rest"
    if (target.size() < 2 || target[0] != '/') return reply(403, "forbidden");
    auto slash = target.find('/', 1);
    if (slash == std::string::npos || !same_token(std::string_view(target).substr(1, slash - 1), im.token))
      return reply(403, "forbidden");
    std::string rest = target.substr(slash);  // begins with '/'
    std::string path = rest.substr(0, rest.find_first_of("?#"));

    if (websocket::is_upgrade(req_)) {
      if (path != "/__sorvane/ipc" || origin == req_.end()) return reply(403, "forbidden");
      std::make_shared<WsSession>(impl_, stream_.release_socket())->start(std::move(req_));
      return;
    }
    if (path == "/__sorvane/bridge.js") {
      json cfg = {{"ws", "ws://" + im.host() + "/" + im.token + "/__sorvane/ipc"}, {"base", im.base()}};
      HttpHeaders h;
      h.set("Content-Type", "text/javascript; charset=utf-8");
      return reply(200, "window.__SORVANE_IPC_CONFIG__ = " + cfg.dump() + ";\n" + kShellBridgeJs, h);
    }
    // Custom schemes: /<scheme>/<path>.
    auto second = path.find('/', 1);
    std::string first = path.substr(1, second == std::string::npos ? std::string::npos : second - 1);
    if (second != std::string::npos && im.core->scheme_handler(first)) {
      SchemeRequest sr;
      sr.method = std::string(req_.method_string());
      sr.path = rest.substr(second);
      sr.uri = first + "://localhost" + sr.path;
      for (const auto& f : req_) sr.headers.items.emplace_back(std::string(f.name_string()), std::string(f.value()));
      sr.body = req_.body();
      // The session waits for its one answer, which a responder always gives.
      auto self = shared_from_this();
      impl_->waiting.insert(self);
      std::weak_ptr<HttpSession> weak = self;
      SchemeResponder responder([weak, inbox = impl_->inbox](SchemeResponse r) {
        inbox->post([weak, r = std::move(r)]() mutable {
          auto session = weak.lock();
          if (!session) return;
          session->impl_->waiting.erase(session);
          session->reply(r.status, std::move(r.body), std::move(r.headers));
        });
      });
      (*im.core->scheme_handler(first))(impl_->handle, std::move(sr), std::move(responder));
      return;
    }
    std::string error;
    auto asset = im.core->app_asset(path, error);
    if (!asset) return reply(404, error);
    if (auto csp = asset->headers.get("Content-Security-Policy")) {
      asset->headers.set("Content-Security-Policy", TestTransport::loopback_policy(*csp));
      // The interface goes in first, before any script of the page.
      std::string tag = "<script src=\"/" + im.token + "/__sorvane/bridge.js\"></script>";
      auto& body = asset->body;
      auto head = body.find("<head>");
      if (head != std::string::npos)
        body.insert(head + 6, tag);
      else
        body.insert(0, tag);
    }
    reply(200, std::move(asset->body), std::move(asset->headers));
  }

  Impl* impl_;  // outlives every session: they die with its io_context
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
};

}  // namespace

void TestTransport::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<HttpSession>(this, std::move(socket))->read();
    accept();
  });
}

TestTransport::TestTransport(std::shared_ptr<ShellCore> core, Options options)
    : impl_(std::make_unique<Impl>(std::move(core), std::move(options))) {
  impl_->token = hex(os_random_bytes(24));
}

TestTransport::~TestTransport() { stop(); }

std::string TestTransport::start() {
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([im = impl_.get()] { im->io.run(); });
  return impl_->base();
}

void TestTransport::stop() {
  if (!impl_->thread.joinable()) return;
  net::post(impl_->io, [im = impl_.get()] {
    beast::error_code ec;
    im->acceptor.close(ec);
    im->io.stop();
  });
  impl_->thread.join();
}

unsigned short TestTransport::port() const { return impl_->port; }
const std::string& TestTransport::token() const { return impl_->token; }

}  // namespace sorvane
