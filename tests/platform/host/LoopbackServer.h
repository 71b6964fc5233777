// A test server of ours (a Python script under servers/) run as a child process on 127.0.0.1 with
// a free port it picks itself. Starting waits a bounded time for the port; the destructor stops
// the process and waits for it, so a failing test still leaves no server behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class LoopbackServer {
public:
  // Script is a file name under the servers folder; Arguments follow it.
  LoopbackServer(const std::string &Script, const std::vector<std::string> &Arguments);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  bool Running() const { return Port_ != 0; }
  unsigned Port() const { return Port_; }
  std::string Url(const std::string &Scheme, const std::string &UserInfo, const std::string &Path) const;

private:
  void Stop();
  pid_t Child_ = -1;
  unsigned Port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on: bound once to find it free, then let go.
unsigned UnusedLoopbackPort();

// A folder in the system's temporary space that holds the files a server hands out; it is
// removed with everything in it when the object goes.
class ServedFolder {
public:
  ServedFolder();
  ~ServedFolder();
  ServedFolder(const ServedFolder &) = delete;
  ServedFolder &operator=(const ServedFolder &) = delete;
  const std::string &Path() const { return Path_; }
  void Write(const std::string &Name, const std::vector<unsigned char> &Bytes) const;

private:
  std::string Path_;
};

std::vector<unsigned char> PatternBytes(size_t Size, unsigned Seed);
