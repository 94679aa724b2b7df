#include "tools/standin/server.h"

#include <algorithm>

namespace standin {

namespace {} // namespace

// shared_ holds references to options_, log_, aircraft_ and tally_, so those members must stay
// declared before it. Its callback lets a session wake the ticker.
Server::Server(const Options& options, std::FILE* logStream)
    : options_(options), log_(logStream, options.stampTimes),
      aircraft_(options.upLimitDegrees, options.downLimitDegrees), shared_{options_, log_, aircraft_, tally_,
                                                                           [this] { WakeTicker(); }} {}

// Finish can be called more than once: after main has already called it, this call only reports
// the exit code again.
Server::~Server() {
    Finish();
}

// All or nothing. If any wanted listener fails, the ones already opened are stopped and dropped,
// and the error is prefixed with the endpoint word, as in "tcp4: ...". No thread has started at
// that point, because threads start only after every listener has opened.
bool Server::Start(std::string* error) {
    struct Wanted {
        bool on;
        platform::StreamEndpoint endpoint;
        std::uint16_t port;
    };
    const Wanted wanted[] = {{options_.pipe, platform::StreamEndpoint::Pipe, 0},
                             {options_.tcp4, platform::StreamEndpoint::Tcp4, options_.tcp4Port},
                             {options_.tcp6, platform::StreamEndpoint::Tcp6, options_.tcp6Port}};
    for (const auto& want : wanted) {
        if (!want.on) {
            continue;
        }
        auto listener = want.endpoint == platform::StreamEndpoint::Pipe
                            ? platform::ListenPipe(options_.pipeName, error)
                            : platform::ListenTcp(want.endpoint, want.port, error);
        if (!listener) {
            *error = std::string(EndpointWord(want.endpoint)) + ": " + *error;
            for (auto& opened : listeners_) {
                opened->listener->Stop();
            }
            listeners_.clear();
            return false;
        }
        auto entry = std::make_unique<Listener>();
        entry->listener = std::move(listener);
        entry->endpoint = want.endpoint;
        listeners_.push_back(std::move(entry));
    }
    // Threads start only once listeners_ is complete. Each thread holds a raw Listener pointer,
    // which stays valid because each entry is owned by a unique_ptr and is never moved.
    for (auto& listener : listeners_) {
        log_.Write(JsonLine("listen")
                       .Add("via", EndpointWord(listener->endpoint))
                       .Add("address", listener->listener->Description()));
        Listener* raw = listener.get();
        listener->thread = std::thread([this, raw] { AcceptLoop(*raw); });
    }
    // A single ticker serves the periodic data requests of every session.
    ticker_ = std::thread([this] { TickLoop(); });
    return true;
}

std::vector<std::string> Server::ListenerLines() const {
    std::vector<std::string> lines;
    for (const auto& listener : listeners_) {
        lines.push_back(std::string("listening ") + EndpointWord(listener->endpoint) + " " +
                        listener->listener->Description());
    }
    return lines;
}

// Returns when Accept yields nothing; Stop in Finish ends this thread that way. A connection that
// arrives while finishing is closed at once and gets no session, so no session thread can start
// after Finish has swapped the client list out. Ids count from 1 in accept order, across all
// listeners.
void Server::AcceptLoop(Listener& listener) {
    for (;;) {
        auto connection = listener.listener->Accept();
        if (!connection) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) {
            connection->Close(false);
            continue;
        }
        auto session = std::make_shared<Session>(nextId_++, std::move(connection),
                                                 EndpointWord(listener.endpoint), shared_);
        // Each session's reader thread runs Session::Run. The thread is joined in Finish.
        clients_.push_back({session, std::thread([session] { session->Run(); })});
    }
}

// The flag is set under the lock before notifying, so a ticker that is between its due-time scan
// and its wait still sees the wake-up.
void Server::WakeTicker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tickWanted_ = true;
    }
    tick_.notify_all();
}

// Sleeps until the earliest due time of any session. With no periodic request anywhere it waits
// with no deadline. A session can wake it early through tickWanted_, so a new request's due time
// is included. Sends happen with mutex_ released, on a copy of the session pointers, so accepting
// connections and running commands are not held up by sessions that are sending. Each session
// decides which of its own requests are due.
void Server::TickLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finishing_) {
        auto next = Clock::time_point::max();
        for (const auto& client : clients_) {
            next = std::min(next, client.session->NextDue());
        }
        const auto predicate = [this] { return finishing_ || tickWanted_; };
        if (next == Clock::time_point::max()) {
            tick_.wait(lock, predicate);
        } else {
            tick_.wait_until(lock, next, predicate);
        }
        // Cleared whether the wake came from the flag or from the deadline. A request that arrives
        // during the sends below sets the flag again, so the next round rescans.
        tickWanted_ = false;
        if (finishing_) {
            break;
        }
        std::vector<std::shared_ptr<Session>> sessions;
        for (const auto& client : clients_) {
            sessions.push_back(client.session);
        }
        lock.unlock();
        const auto now = Clock::now();
        for (const auto& session : sessions) {
            session->SendSnapshots(now, false);
        }
        lock.lock();
    }
}

// Sessions whose reader has ended stay in clients_ until Finish, so they are filtered out here. A
// session can still end just after this check.
std::vector<std::shared_ptr<Session>> Server::LiveSessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Session>> sessions;
    for (const auto& client : clients_) {
        if (!client.session->Ended()) {
            sessions.push_back(client.session);
        }
    }
    return sessions;
}

// Each command goes to every live session. Key, SimStart and other system events succeed only if
// at least one session had a matching mapping or subscription. Set, Data, Close, Resume and Mark
// succeed even with no client connected. Wait and WaitFor fail only when the tally was stopped by
// an end.
bool Server::Execute(const Command& command, std::string* error, std::string* output) {
    const auto sessions = LiveSessions();
    auto needClients = [&] {
        if (sessions.empty()) {
            *error = "no client is connected";
            return false;
        }
        return true;
    };
    switch (command.kind) {
    case CommandKind::None:
        return true;
    case CommandKind::SimStart:
    case CommandKind::SystemEvent:
    case CommandKind::Key: {
        if (!needClients()) {
            return false;
        }
        bool any = false;
        for (const auto& session : sessions) {
            // any sits on the right of ||, so every session still gets the event after one has
            // already succeeded.
            any = (command.kind == CommandKind::Key
                       ? session->PressKey(command.text)
                       : session->RaiseSystemEvent(command.kind == CommandKind::SimStart ? "SimStart"
                                                                                         : command.text)) ||
                  any;
        }
        if (!any) {
            *error = command.kind == CommandKind::Key ? "no client mapped that input"
                                                      : "no client subscribed to that system event";
        }
        return any;
    }
    case CommandKind::Event:
        if (!needClients()) {
            return false;
        }
        for (const auto& session : sessions) {
            session->SendEvent(command);
        }
        return true;
    case CommandKind::Set:
        // The aircraft is shared, so a set shows in the next snapshot of every session.
        aircraft_.Set(command.quantity, command.value);
        log_.Write(JsonLine("set").Add("what", QuantityWord(command.quantity)).Add("value", command.value));
        return true;
    case CommandKind::Data:
        // Sends every periodic request of every session now, without moving any due time.
        for (const auto& session : sessions) {
            session->SendSnapshots(Clock::now(), true);
        }
        return true;
    case CommandKind::Quit:
        RequestEnd(EndMode::Quit);
        return true;
    case CommandKind::Exit:
        RequestEnd(EndMode::Exit);
        return true;
    case CommandKind::Close:
        // Close(true) queues each close behind the writes already queued for that session.
        for (const auto& session : sessions) {
            session->Close(true);
        }
        return true;
    case CommandKind::Wait:
        if (!tally_.Sleep(command.numbers[0])) {
            *error = "the stand-in is ending";
            return false;
        }
        return true;
    case CommandKind::WaitFor:
        if (!tally_.WaitFor(command.text, command.numbers[0])) {
            *error = "the stand-in is ending";
            return false;
        }
        return true;
    case CommandKind::Fault:
        if (!needClients()) {
            return false;
        }
        for (const auto& session : sessions) {
            session->Fault(command);
        }
        return true;
    case CommandKind::Flood:
        if (!needClients()) {
            return false;
        }
        for (const auto& session : sessions) {
            session->Flood(command.numbers[0]);
        }
        return true;
    case CommandKind::Resume:
        for (const auto& session : sessions) {
            session->Resume();
        }
        return true;
    case CommandKind::Mark:
        log_.Write(JsonLine("mark").Add("text", command.text));
        return true;
    case CommandKind::Help:
        *output = CommandHelp();
        return true;
    }
    return true;
}

// Only the first request counts; later ones are ignored, even with a different mode. The listener
// is called outside the lock, so it may call back into the server.
void Server::RequestEnd(EndMode mode) {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (end_ != EndMode::None) {
            return;
        }
        end_ = mode;
        listener = endListener_;
    }
    // Waits of scripts end now, so a script cannot hold the end up.
    tally_.Stop();
    if (listener) {
        listener();
    }
}

EndMode Server::EndRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
}

void Server::OnEndRequested(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    endListener_ = std::move(listener);
}

// The order matters. Listeners stop and their threads are joined before clients_ is swapped out,
// so no new session can slip in. The ticker is woken through finishing_ but joined only after the
// sessions are closed. With Quit, each session gets a quit message, then up to lingerMs for the
// client to hang up, then up to one more second for its writer to drain. With Exit, or with no end
// requested (as from the destructor), the connections are closed at once.
int Server::Finish() {
    EndMode mode = EndMode::None;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) {
            // A repeated call only recomputes the exit code.
            return tally_.AnyViolation() ? 1 : 0;
        }
        finishing_ = true;
        mode = end_;
    }
    tally_.Stop();
    tick_.notify_all();
    for (auto& listener : listeners_) {
        listener->listener->Stop();
    }
    for (auto& listener : listeners_) {
        if (listener->thread.joinable()) {
            listener->thread.join();
        }
    }
    // Swapped under the lock. No accept thread is left to add to the list, since all of them were
    // joined above.
    std::vector<Client> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients.swap(clients_);
    }
    if (mode == EndMode::Quit) {
        for (auto& client : clients) {
            client.session->SendQuit();
        }
        // Closing while the client still writes would reset the connection and
        // could destroy the quit message before the client read it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(options_.lingerMs);
        for (auto& client : clients) {
            client.session->WaitEnded(deadline);
        }
    }
    if (mode == EndMode::Quit) {
        // With no linger the quit and the close still come in that order, as
        // from a simulator that ends; a client that stopped reading holds the
        // quit back only this long.
        const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
        for (auto& client : clients) {
            client.session->WaitWritten(deadline);
        }
    }
    for (auto& client : clients) {
        client.session->Close(false);
    }
    if (ticker_.joinable()) {
        ticker_.join();
    }
    // Each reader thread ends once its connection is closed and it has joined its writer.
    for (auto& client : clients) {
        client.thread.join();
    }
    // The summary is logged last, after every session's counts are in.
    log_.Write(tally_.SummaryJson());
    return tally_.AnyViolation() ? 1 : 0;
}

} // namespace standin
