// quicksift-web: the sysop's web view of the running doors. Finds the doors
// by their console sockets in one directory (each door started with
// QUICKSIFT_CONSOLE=unix:DIR/<name>.sock), watches each over the console
// socket's watcher protocol, and serves:
//
//   /                    the nodes: caller, state, packet so far, time left
//   /node/<name>         one node's screen as the sysop's console shows it
//   /all                 every node's screen, small, on one page
//   /api/nodes           the node list as JSON, for scripts
//   /api/stream?node=N   server-sent events: the node list, and the screen of
//                        node N (or of every node for N = *), whole at first,
//                        then the rows that change
//   /api/login           POST the password or token: a session key back
//   /api/nodes/<name>/keys  POST key names, one a line, with
//                        "Authorization: Bearer <session key>": typed on
//                        the door as the sysop's keys
//
// HTTP is cpp-httplib's. The pages are plain HTML, CSS and JavaScript built
// into the program. Without --token-file the view is read-only.
#include <httplib.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/door_watch.h"
#include "web/web_assets.h"
#include "web/web_auth.h"
#include "web/web_keys.h"
#include "web/web_views.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProgram[] = "quicksift-web";
// A viewer is sent at most one batch of changes in this time: a busy node's
// screen reaches it as a few updates a second's tenth, never as a storm.
constexpr auto kCoalesce = std::chrono::milliseconds(25);
// A quiet stream gets a comment this often, so a viewer that has gone is
// noticed and its thread freed.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Threads for requests; each open event stream holds one.
constexpr std::size_t kServerThreads = 64;
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

struct Options {
  std::string sockets = "/run/quicksift";
  std::string listen = "127.0.0.1:8023";
  std::string token_file;
  std::vector<std::string> allowed_hosts;
};

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: %s [--sockets DIR] [--listen HOST:PORT] [--token-file FILE]\n"
               "          [--allow-host NAME]...\n"
               "Serves the sysop's web view of the doors whose console sockets are in DIR\n"
               "(default /run/quicksift) on HOST:PORT (default 127.0.0.1:8023). Keys are\n"
               "typed only after logging in with the token in FILE (mode 0600).\n",
               kProgram);
}

bool ParseArguments(int argc, char** argv, Options& options, int& status) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Usage(stdout);
      status = 0;
      return false;
    }
    const bool takes_value = argument == "--sockets" || argument == "--listen" ||
                             argument == "--token-file" || argument == "--allow-host";
    if (!takes_value || i + 1 >= argc) {
      Usage(stderr);
      status = 2;
      return false;
    }
    const std::string value = argv[++i];
    if (argument == "--sockets") options.sockets = value;
    if (argument == "--listen") options.listen = value;
    if (argument == "--token-file") options.token_file = value;
    if (argument == "--allow-host") options.allowed_hosts.push_back(value);
  }
  return true;
}

// HOST:PORT, [IPV6]:PORT.
bool SplitListen(const std::string& listen, std::string& host, int& port) {
  std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = listen.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string digits = listen.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::atoi(digits.c_str());
  return port <= 65535 && !host.empty();
}

void Say(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

void Json(httplib::Response& res, int status, const std::string& json) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json, "application/json");
}

void JsonError(httplib::Response& res, int status, const std::string& why) {
  Json(res, status, "{\"error\":" + web::JsonString(why) + "}");
}

// The session key a request carries as "Authorization: Bearer <key>".
std::string BearerKey(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (header.compare(0, kBearer.size(), kBearer) != 0) return {};
  return header.substr(kBearer.size());
}

// One viewer's event stream: the node or nodes it shows, and what it was
// last sent of each.
struct Stream {
  std::string node;  // an id, or "*" for every node, or empty: the list only
  uint64_t seen_version = 0;
  std::string sent_list;
  std::map<std::string, web::SentScreen> sent;
  Clock::time_point last_send{};
};

// Waits for a change and sends the stream what it has not seen; false ends
// the stream (the server stops, or the viewer has gone).
bool ServeStream(web::DoorWatch& watch, Stream& stream, httplib::DataSink& sink) {
  std::string out;
  {
    std::unique_lock<std::mutex> lock(watch.mutex());
    if (!watch.Wait(lock, stream.seen_version, Clock::now() + kKeepAlive)) return false;
    if (watch.version() == stream.seen_version) {
      lock.unlock();
      static constexpr char kComment[] = ": still here\n\n";
      return sink.write(kComment, sizeof kComment - 1);
    }
    // Changes that come close together go out together.
    const Clock::time_point earliest = stream.last_send + kCoalesce;
    if (Clock::now() < earliest && !watch.Sleep(lock, earliest)) return false;
    stream.seen_version = watch.version();
    const std::string list = web::NodeListJson(watch.nodes());
    if (list != stream.sent_list) {
      out += "event: nodes\ndata: " + list + "\n\n";
      stream.sent_list = list;
    }
    for (auto it = stream.sent.begin(); it != stream.sent.end();) {
      it = watch.nodes().count(it->first) == 0 ? stream.sent.erase(it) : std::next(it);
    }
    for (const auto& [id, node] : watch.nodes()) {
      if (stream.node != "*" && stream.node != id) continue;
      std::string json;
      if (web::ScreenUpdateJson(node, stream.sent[id], json)) {
        out += "event: screen\ndata: " + json + "\n\n";
      }
    }
  }
  stream.last_send = Clock::now();
  return out.empty() || sink.write(out.data(), out.size());
}

void ServeAsset(httplib::Response& res, std::string_view name) {
  const web::Asset* asset = web::FindAsset(name);
  if (asset == nullptr) {
    res.status = 404;
    return;
  }
  res.set_content(asset->data, asset->size, asset->content_type);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = 0;
  if (!ParseArguments(argc, argv, options, status)) return status;
  std::string host;
  int port = 0;
  if (!SplitListen(options.listen, host, port)) {
    Say("--listen " + options.listen + ": not HOST:PORT");
    return 2;
  }
  std::string token;
  if (!options.token_file.empty()) {
    std::string why;
    if (!web::ReadTokenFile(options.token_file, token, why)) {
      Say("--token-file " + why);
      return 2;
    }
  }
  web::Sessions sessions(token);
  token.clear();
  std::vector<std::string> allowed = options.allowed_hosts;
  allowed.push_back(host);
  allowed.push_back("[" + host + "]");

  // The ending signals are taken by a thread of their own (sigwait), so
  // the server is stopped from an ordinary thread; every other thread is
  // started with them blocked.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal_number);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  web::DoorWatch watch;
  std::string why;
  if (!watch.Start(options.sockets, why)) {
    Say("--sockets " + why);
    return 2;
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_payload_max_length(kMaxRequestBytes);
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"Content-Security-Policy",
                               "default-src 'self'; style-src 'self'; script-src 'self'; "
                               "frame-ancestors 'none'"},
                              {"Referrer-Policy", "no-referrer"}});
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (web::HostAllowed(req.get_header_value("Host"), allowed)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = 403;
    res.set_content("This server answers to its own address only (see --allow-host).\n",
                    "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });

  server.Get(
      "/", [](const httplib::Request&, httplib::Response& res) { ServeAsset(res, "index.html"); });
  server.Get("/all",
             [](const httplib::Request&, httplib::Response& res) { ServeAsset(res, "all.html"); });
  server.Get(R"(/node/[A-Za-z0-9_.\-]{1,64})",
             [](const httplib::Request&, httplib::Response& res) { ServeAsset(res, "node.html"); });
  server.Get(R"(/static/([a-z0-9_\-]+\.(css|js)))",
             [](const httplib::Request& req, httplib::Response& res) {
               ServeAsset(res, req.matches[1].str());
             });
  server.Get("/api/nodes", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(watch.mutex());
    Json(res, 200, web::NodeListJson(watch.nodes()));
  });
  server.Get("/api/about", [&](const httplib::Request&, httplib::Response& res) {
    Json(res, 200, std::string("{\"keys\":") + (sessions.enabled() ? "true" : "false") + "}");
  });
  server.Get("/api/stream", [&](const httplib::Request& req, httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    stream->node = req.get_param_value("node");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    // A stream has no end, so its connection is never one to keep: told
    // so, a browser that leaves the page closes it at once rather than
    // waiting for the rest of the body to take the connection up again
    // (and meanwhile counting it against its connections to this host).
    res.set_header("Connection", "close");
    res.set_chunked_content_provider("text/event-stream",
                                     [&watch, stream](std::size_t, httplib::DataSink& sink) {
                                       return ServeStream(watch, *stream, sink);
                                     });
  });
  server.Post("/api/login", [&](const httplib::Request& req, httplib::Response& res) {
    if (!sessions.enabled()) {
      JsonError(res, 403, "keys are off: quicksift-web runs without --token-file");
      return;
    }
    std::string key;
    if (!sessions.LogIn(req.body, key)) {
      JsonError(res, 403, "wrong password");
      return;
    }
    Json(res, 200, "{\"session\":" + web::JsonString(key) + "}");
  });
  server.Post("/api/logout", [&](const httplib::Request& req, httplib::Response& res) {
    sessions.LogOut(BearerKey(req));
    res.status = 204;
  });
  server.Post(R"(/api/nodes/([A-Za-z0-9_.\-]{1,64})/keys)", [&](const httplib::Request& req,
                                                                httplib::Response& res) {
    if (!sessions.enabled() || !sessions.Check(BearerKey(req))) {
      JsonError(res, 403, "log in to type keys");
      return;
    }
    const std::string id = req.matches[1].str();
    std::vector<uint16_t> words;
    std::size_t at = 0;
    while (at < req.body.size()) {
      std::size_t end = req.body.find('\n', at);
      if (end == std::string::npos) end = req.body.size();
      std::string name = req.body.substr(at, end - at);
      at = end + 1;
      if (!name.empty() && name.back() == '\r') name.pop_back();
      if (name.empty()) continue;
      const uint16_t word = web::KeyWordForName(name);
      if (word == 0) {
        JsonError(res, 400, "no such key: " + name);
        return;
      }
      words.push_back(word);
    }
    if (words.empty() || words.size() > web::kMaxKeysPerRequest) {
      JsonError(res, 400, "send 1 to 64 key names, one a line");
      return;
    }
    const std::string socket = watch.SocketOf(id);
    std::string why;
    switch (socket.empty() ? web::KeysResult::kNoDoor : web::TypeKeys(socket, words, why)) {
      case web::KeysResult::kTyped:
        Json(res, 200, "{\"typed\":" + std::to_string(words.size()) + "}");
        return;
      case web::KeysResult::kInUse:
        JsonError(res, 409, "the sysop's keyboard is in use (quicksift-monitor)");
        return;
      case web::KeysResult::kNoDoor:
        JsonError(res, 404, "no such node");
        return;
      case web::KeysResult::kFailed:
        JsonError(res, 503, why);
        return;
    }
  });

  int actual_port = port;
  const bool bound = port == 0 ? (actual_port = server.bind_to_any_port(host)) > 0
                               : server.bind_to_port(host, port);
  if (!bound) {
    Say("--listen " + options.listen + ": cannot listen there: " + strerror(errno));
    watch.Stop();
    return 2;
  }
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  Say("listening on http://" + shown_host + ":" + std::to_string(actual_port) +
      "/ for the doors in " + options.sockets +
      (sessions.enabled() ? "; keys after login" : "; read-only"));

  std::atomic<int> stop_signal = 0;
  std::atomic<bool> stopped_alone = false;
  std::thread signal_thread([&] {
    int received = 0;
    if (sigwait(&ending, &received) == 0 && !stopped_alone) stop_signal = received;
    watch.WakeAll();
    server.stop();
  });
  const bool served = server.listen_after_bind();
  watch.WakeAll();
  server.stop();
  if (stop_signal == 0) {
    // The server ended by itself: the signal thread is told to end too.
    stopped_alone = true;
    pthread_kill(signal_thread.native_handle(), SIGTERM);
  }
  signal_thread.join();
  watch.Stop();
  if (!served && stop_signal == 0) {
    Say("the server stopped: " + std::string(strerror(errno)));
    return 1;
  }
  Say("stopped by signal " + std::to_string(stop_signal));
  return 0;
}
