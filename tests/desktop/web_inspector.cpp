// The inspector client: Beast over a loopback TCP connection, one read and one write at a time;
// a write runs to its end or its deadline, a read may outlast its caller's deadline.
#include "web_inspector.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <regex>
#include <thread>

namespace parlune::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
using tcp = boost::asio::ip::tcp;
using Clock = Inspector::Clock;

struct Inspector::Connection {
  unsigned short port;
  asio::io_context io;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws =
      std::make_unique<websocket::stream<beast::tcp_stream>>(io);
  beast::flat_buffer buffer;
  std::string target;
  std::int64_t last_id = 0;
  std::string transcript;
  // The read receive() started, while it is pending or its message unclaimed.
  bool reading = false;
  bool read_done = false;
  beast::error_code read_error;
  // Set once an operation failed or was abandoned: the stream is of no further use.
  bool broken = false;

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), port}; }

  static std::string method_of(const json::object& message) {
    const json::value* method = message.if_contains("method");
    if (method == nullptr || !method->is_string() || !message.contains("params") ||
        !message.at("params").is_object()) {
      return {};
    }
    return json::value_to<std::string>(*method);
  }

  // Starts one asynchronous operation (a connect, the handshake or a write) and runs it to its
  // end or to `deadline`; one that is still pending then is abandoned by closing the socket.
  // Whether it succeeded.
  template <class Start>
  bool within(Clock::time_point deadline, Start start) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code error, auto&&...) {
      done = true;
      result = error;
    });
    io.restart();
    while (!done && Clock::now() < deadline) io.run_one_until(deadline);
    if (!done) {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
      io.restart();
      io.run();
      transcript += "(timed out)\n";
      broken = true;
      return false;
    }
    if (result) {
      transcript += "(" + result.message() + ")\n";
      broken = true;
    }
    return !result;
  }

  // A new stream in place of the current one. The server holds one socket per target, and a
  // socket's end that it takes in after the next socket's start closes that next one's session
  // with it, which then never hears of the page: a stream still open ends with the closing
  // handshake, which completes once the server has closed its side, before the next one opens.
  void renew(Clock::time_point deadline) {
    if (ws->is_open() && !broken) {
      within(deadline, [&](auto handler) {
        ws->async_close(websocket::close_code::normal, std::move(handler));
      });
    }
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
    io.restart();
    io.run();
    ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
    reading = false;
    broken = false;
    target.clear();
  }

  // The next message on the socket, if it came before `deadline`. A read still pending at the
  // deadline stays pending, and the next call waits on: a page that answers late (a loaded
  // machine) keeps its connection, and call() skips the late replies by their ids.
  std::optional<json::object> receive(Clock::time_point deadline) {
    if (!reading) {
      buffer.clear();
      reading = true;
      read_done = false;
      ws->async_read(buffer, [this](beast::error_code error, std::size_t) {
        read_done = true;
        read_error = error;
      });
    }
    io.restart();
    while (!read_done && Clock::now() < deadline) io.run_one_until(deadline);
    if (!read_done) {
      transcript += "(no message yet)\n";
      return std::nullopt;
    }
    reading = false;
    if (read_error) {
      transcript += "(" + read_error.message() + ")\n";
      broken = true;
      return std::nullopt;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    transcript += text.substr(0, 2000) + "\n";
    boost::system::error_code error;
    json::value message = json::parse(text, error);
    if (error || !message.is_object()) return json::object{};
    return message.as_object();
  }
};

Inspector::Inspector(unsigned short port) : connection_(std::make_unique<Connection>()) {
  connection_->port = port;
}
Inspector::~Inspector() = default;

const std::string& Inspector::transcript() const { return connection_->transcript; }

std::optional<std::string> Inspector::target_list(Clock::time_point deadline) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request(http::verb::get, "/", 11);
  request.set(http::field::host, connection_->host());
  http::response<http::string_body> response;
  beast::flat_buffer buffer;
  std::optional<std::string> body;
  stream.expires_at(deadline);
  stream.async_connect(connection_->endpoint(), [&](beast::error_code error) {
    if (error) return;
    http::async_write(stream, request, [&](beast::error_code error, std::size_t) {
      if (error) return;
      http::async_read(stream, buffer, response, [&](beast::error_code error, std::size_t) {
        if (!error && response.result() == http::status::ok) body = response.body();
      });
    });
  });
  io.run();
  return body;
}

bool Inspector::attach(const std::string& path, Clock::time_point deadline) {
  Connection& c = *connection_;
  c.renew(deadline);
  if (!c.within(deadline, [&](auto handler) {
        c.ws->next_layer().async_connect(c.endpoint(), std::move(handler));
      })) {
    return false;
  }
  if (!c.within(deadline,
                [&](auto handler) { c.ws->async_handshake(c.host(), path, std::move(handler)); })) {
    return false;
  }
  while (c.target.empty()) {
    const auto message = c.receive(deadline);
    if (!message) return false;
    if (Connection::method_of(*message) != "Target.targetCreated") continue;
    const json::value* info = message->at("params").as_object().if_contains("targetInfo");
    if (info == nullptr || !info->is_object()) continue;
    const json::value* type = info->as_object().if_contains("type");
    const json::value* id = info->as_object().if_contains("targetId");
    if (type != nullptr && id != nullptr && type->is_string() && id->is_string() &&
        type->as_string() == "page") {
      c.target = json::value_to<std::string>(*id);
    }
  }
  return true;
}

bool Inspector::attach_to_page(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::regex page_socket(R"(app://localhost/index\.html.*?'(/socket/\d+/\d+/WebPage)')");
  std::smatch socket_path;
  std::string list;
  while (true) {
    list = target_list(std::min(deadline, Clock::now() + std::chrono::seconds(3))).value_or("");
    if (std::regex_search(list, socket_path, page_socket)) break;
    if (Clock::now() >= deadline) {
      connection_->transcript += "no inspectable page in the target list: " + list + "\n";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return attach(socket_path[1], deadline);
}

std::optional<json::object> Inspector::call(const std::string& method, json::object params,
                                            Clock::time_point deadline) {
  Connection& c = *connection_;
  const std::int64_t id = ++c.last_id;
  const std::string inner =
      json::serialize(json::object{{"id", id}, {"method", method}, {"params", params}});
  const std::string outer = json::serialize(
      json::object{{"id", ++c.last_id},
                   {"method", "Target.sendMessageToTarget"},
                   {"params", json::object{{"targetId", c.target}, {"message", inner}}}});
  if (!c.within(deadline, [&](auto handler) {
        c.ws->async_write(asio::buffer(outer), std::move(handler));
      })) {
    return std::nullopt;
  }
  while (true) {
    const auto message = c.receive(deadline);
    if (!message) return std::nullopt;
    if (Connection::method_of(*message) != "Target.dispatchMessageFromTarget") continue;
    const json::value* text = message->at("params").as_object().if_contains("message");
    if (text == nullptr || !text->is_string()) continue;
    boost::system::error_code error;
    json::value reply = json::parse(text->as_string(), error);
    if (error || !reply.is_object()) continue;
    const json::value* reply_id = reply.as_object().if_contains("id");
    if (reply_id != nullptr && reply_id->is_int64() && reply_id->as_int64() == id)
      return reply.as_object();
  }
}

std::optional<json::value> Inspector::evaluate(const std::string& expression,
                                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // A connection lost to a failure is made again: one slow moment must not end the page's talk.
  if (connection_->broken && !attach_to_page(limit)) return std::nullopt;
  // The value travels as JSON text so that objects come back whole.
  const std::string wrapped =
      "Promise.resolve((() => (" + expression + "))()).then((v) => JSON.stringify(v ?? null))";
  const auto started = call("Runtime.evaluate", {{"expression", wrapped}}, deadline);
  if (!started) return std::nullopt;
  const json::value* promise = started->if_contains("result");
  if (promise == nullptr || !promise->is_object()) return std::nullopt;
  const json::value* handle = promise->as_object().if_contains("result");
  if (handle == nullptr || !handle->is_object() || !handle->as_object().contains("objectId")) {
    connection_->transcript += "not a promise: " + json::serialize(*started) + "\n";
    return std::nullopt;
  }
  const auto reply = call(
      "Runtime.awaitPromise",
      {{"promiseObjectId", handle->as_object().at("objectId")}, {"returnByValue", true}}, deadline);
  if (!reply) return std::nullopt;
  const json::value* result = reply->if_contains("result");
  if (result == nullptr || !result->is_object()) return std::nullopt;
  const json::value* remote = result->as_object().if_contains("result");
  if (remote == nullptr || !remote->is_object()) return std::nullopt;
  const json::value* value = remote->as_object().if_contains("value");
  if (value == nullptr || !value->is_string()) {
    connection_->transcript += "no value: " + json::serialize(*reply) + "\n";
    return std::nullopt;
  }
  boost::system::error_code error;
  json::value parsed = json::parse(value->as_string(), error);
  if (error) return std::nullopt;
  return parsed;
}

}  // namespace parlune::desktop
