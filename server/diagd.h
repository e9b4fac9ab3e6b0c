// zavro-diagd as a library: the whole server behind start/stop, so main()
// only parses flags and waits for a signal.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/options.h"

namespace zv::diagd {

class Server {
 public:
  explicit Server(Options o);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every socket (all or nothing: an error names the first address
  // that could not be bound) and starts the service threads.
  Status start();
  // Ends every thread and closes every socket; safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One line to stderr, time-stamped; lines from different threads never mix.
void logLine(const std::string& line);

}  // namespace zv::diagd
