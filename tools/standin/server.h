#pragma once

// The stand-in simulator: its listeners, its client sessions, the aircraft,
// the thread that sends periodic data, and the commands that drive it.

#include "platform/stream_server.h"
#include "tools/standin/aircraft.h"
#include "tools/standin/commands.h"
#include "tools/standin/json_line.h"
#include "tools/standin/session.h"
#include "tools/standin/tally.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

enum class EndMode { None, Quit, Exit };

class Server {
public:
    Server(const Options& options, std::FILE* logStream);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listeners and starts the threads; false and why when a
    // listener cannot be opened.
    bool Start(std::string* error);
    // "listening tcp4 127.0.0.1:50123" and the like, one per listener.
    std::vector<std::string> ListenerLines() const;

    // Runs one command; may block (wait, waitfor). False and why when it
    // could not act; *output gets text for the user (help).
    bool Execute(const Command& command, std::string* error, std::string* output);

    void RequestEnd(EndMode mode);
    EndMode EndRequested() const;
    // Called (on any thread) when an end is requested.
    void OnEndRequested(std::function<void()> listener);

    // Ends: quit messages (for EndMode::Quit) and a wait for the clients to
    // hang up, connections closed, threads joined, summary logged. Answers
    // the exit code: 0 without violations, 1 with.
    int Finish();
    std::string SummaryLine() const { return tally_.SummaryLine(); }

private:
    struct Listener {
        std::unique_ptr<platform::StreamListener> listener;
        platform::StreamEndpoint endpoint;
        std::thread thread;
    };
    struct Client {
        std::shared_ptr<Session> session;
        std::thread thread;
    };

    void AcceptLoop(Listener& listener);
    void TickLoop();
    void WakeTicker();
    std::vector<std::shared_ptr<Session>> LiveSessions();

    Options options_;
    EventLog log_;
    Aircraft aircraft_;
    Tally tally_;
    Shared shared_;

    std::vector<std::unique_ptr<Listener>> listeners_;

    mutable std::mutex mutex_;
    std::condition_variable tick_;
    bool tickWanted_ = false;
    bool finishing_ = false;
    EndMode end_ = EndMode::None;
    std::function<void()> endListener_;
    std::uint32_t nextId_ = 1;
    std::vector<Client> clients_;
    std::thread ticker_;
};

} // namespace standin
