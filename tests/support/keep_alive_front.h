// A keep-alive front server for a backend that closes every connection (the DedeCMS test site),
// as Apache or nginx in front of PHP look to a client: each request is passed on and its answer
// given back on a connection that stays open. A request that `dropAfter` picks is passed on and
// answered by the backend (it has done its work: a save is stored), and then the client's
// connection is closed without an answer byte, as a server does with an idle keep-alive
// connection it closes while a request arrives. A client that silently sends such a request again
// on a new connection has the backend do the work twice.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "support/scripted_server.h"

namespace qv::test {

class KeepAliveFront {
 public:
  using DropAfter = std::function<bool(const RecordedRequest& request)>;
  KeepAliveFront(int backendPort, DropAfter dropAfter);

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  ScriptedServer& server() { return server_; }
  int Dropped() const { return dropped_.load(); }

 private:
  Reply Forward(const RecordedRequest& request);

  const int backendPort_;
  const DropAfter dropAfter_;
  std::atomic<int> dropped_{0};
  ScriptedServer server_;  // last: its threads call Forward once it exists
};

// Requests for the DedeCMS article save (article_add.php).
bool IsArticleSave(const RecordedRequest& request);

}  // namespace qv::test
