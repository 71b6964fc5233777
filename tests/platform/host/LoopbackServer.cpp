/*
 * Runs a Python server as a child process and provides the ports, folders and bytes that tests use
 * with it. The constructor starts the script with its standard output on a pipe and waits for the
 * line that names the port. A nonzero port is the sign of a running server, and Stop clears both
 * the port and the process id, so it can be called again without effect.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char **environ;

namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(15);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(5);

// Reads the child's first line ("PORT <n>") within the start time-out; 0 when none comes.
unsigned ReadPort(int Pipe) {
  std::string Line;
  const auto Deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (Line.find('\n') == std::string::npos && Line.size() < 64) {
    // Worked out anew on each pass, so output arriving in small pieces cannot stretch the
    // deadline.
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      return 0;
    }
    pollfd Wait = {Pipe, POLLIN, 0};
    if (poll(&Wait, 1, static_cast<int>(Left.count())) <= 0) {
      return 0;
    }
    char Chunk[64];
    const ssize_t Read = read(Pipe, Chunk, sizeof(Chunk));
    // Zero means that the child closed its output, usually by exiting.
    if (Read <= 0) {
      return 0;
    }
    Line.append(Chunk, static_cast<size_t>(Read));
  }
  if (Line.rfind("PORT ", 0) != 0) {
    return 0;
  }
  // "PORT 8123" gives 8123; text that is no number gives 0, the failure value.
  return static_cast<unsigned>(std::strtoul(Line.c_str() + 5, nullptr, 10));
}

} // namespace

LoopbackServer::LoopbackServer(const std::string &Script, const std::vector<std::string> &Arguments) {
  std::vector<std::string> Words = {KX_TEST_PYTHON, std::string(KX_TEST_SERVERS_DIR) + "/" + Script};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char *> Argv;
  // Argv points into the strings of Words, which must not change until the child is spawned.
  for (std::string &Word : Words) {
    Argv.push_back(Word.data());
  }
  Argv.push_back(nullptr);
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return;
  }
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  const int Spawned = posix_spawn(&Child_, Words[0].c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // With the parent's copy of the write end gone, the read in ReadPort sees the end of the pipe
  // when the child exits.
  close(Pipe[1]);
  if (Spawned != 0) {
    // The id is not specified after a failed spawn, and Stop must not signal a stray process.
    Child_ = -1;
    close(Pipe[0]);
    return;
  }
  Port_ = ReadPort(Pipe[0]);
  close(Pipe[0]);
  if (Port_ == 0) {
    Stop();
  }
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Stop() {
  if (Child_ <= 0) {
    return;
  }
  // Asks politely first, polls until the time-out, then kills. Both ways end in waitpid, so no
  // zombie remains.
  kill(Child_, SIGTERM);
  const auto Deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
  int Status = 0;
  while (waitpid(Child_, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Child_, SIGKILL);
      (void)waitpid(Child_, &Status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Child_ = -1;
  Port_ = 0;
}

// Adds the slash before Path, and the '@' only when there is user info.
std::string LoopbackServer::Url(const std::string &Scheme, const std::string &UserInfo, const std::string &Path) const {
  return Scheme + "://" + (UserInfo.empty() ? "" : UserInfo + "@") + "127.0.0.1:" + std::to_string(Port_) + "/" + Path;
}

unsigned UnusedLoopbackPort() {
  const int Socket = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which makes bind choose a free one; getsockname then tells which.
  sockaddr_in Address = {};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof(Address);
  unsigned Port = 0;
  if (Socket >= 0 && bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) == 0 &&
      getsockname(Socket, reinterpret_cast<sockaddr *>(&Address), &Length) == 0) {
    Port = ntohs(Address.sin_port);
  }
  if (Socket >= 0) {
    close(Socket);
  }
  return Port;
}

ServedFolder::ServedFolder() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "kx-served-XXXXXX").string();
  // Replaces the X's in place, so Pattern is the real path afterwards. On failure Path_ stays
  // empty and the destructor removes nothing.
  if (mkdtemp(Pattern.data()) != nullptr) {
    Path_ = Pattern;
  }
}

ServedFolder::~ServedFolder() {
  if (!Path_.empty()) {
    // The overload with an error code does not throw on a failed removal.
    std::error_code Ignored;
    std::filesystem::remove_all(Path_, Ignored);
  }
}

void ServedFolder::Write(const std::string &Name, const std::vector<unsigned char> &Bytes) const {
  std::ofstream Out(Path_ + "/" + Name, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Repeatable bytes: equal seeds give equal sequences, and a shorter size gives a prefix of a
// longer one. Seed 0 starts with 0xC6.
std::vector<unsigned char> PatternBytes(size_t Size, unsigned Seed) {
  std::vector<unsigned char> Bytes(Size);
  unsigned State = Seed * 2654435761u + 1;
  for (size_t Index = 0; Index < Size; Index++) {
    State = State * 1103515245u + 12345u;
    Bytes[Index] = static_cast<unsigned char>(State >> 16);
  }
  return Bytes;
}
