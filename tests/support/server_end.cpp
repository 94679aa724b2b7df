/*
 * Gives tests a listening server end with a time limit on each blocking call. The constructor
 * listens on a uniquely named pipe or on a loopback port the system chooses. Accept, Read and
 * WaitForPeerClose first arm the single Watchdog with an action that stops the listener or closes
 * the connection. They then make the blocking call, disarm the watchdog, and treat a watchdog that
 * fired as failure.
 */
#include "tests/support/server_end.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace testsupport {

// Runs an armed action once its time has passed, unless it is disarmed first.
// The action runs under the lock, so Disarm returns only after it finished.
class ServerEnd::Watchdog {
public:
    Watchdog() : thread_([this] { Run(); }) {}

    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Replaces any earlier action and clears fired_, so each waiting call is judged on its own
    // deadline.
    void Arm(int timeoutMs, std::function<void()> expire) {
        bool sooner = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            expire_ = std::move(expire);
            fired_ = false;
            sooner = deadline_ < sleepingUntil_;
        }
        // A later deadline waits for the thread's own wake-up: a call per
        // message then costs no thread switch.
        if (sooner) {
            changed_.notify_all();
        }
    }

    // False when the time ran out before.
    bool Disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        expire_ = nullptr;
        return !fired_;
    }

private:
    // Sleeps until the deadline or a notification, then checks again. Clearing expire_ after the
    // call makes each armed action run at most once. With nothing armed, the thread sleeps until
    // it is notified.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            if (expire_ && std::chrono::steady_clock::now() >= deadline_) {
                expire_();
                expire_ = nullptr;
                fired_ = true;
            } else if (expire_) {
                sleepingUntil_ = deadline_;
                changed_.wait_until(lock, sleepingUntil_);
            } else {
                sleepingUntil_ = std::chrono::steady_clock::time_point::max();
                changed_.wait(lock);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point sleepingUntil_ = std::chrono::steady_clock::time_point::max();
    std::function<void()> expire_;
    bool fired_ = false;
    bool quit_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

namespace {

// Test processes run side by side; each server needs a pipe nobody else uses.
std::string UniquePipeName() {
    // A random number per process plus a counter within the process, so names differ both between
    // processes and between servers in one process.
    static const unsigned process = std::random_device{}();
    static std::atomic<unsigned> counter{0};
    return "pw-client-test-" + std::to_string(process) + "-" + std::to_string(counter.fetch_add(1));
}

} // namespace

// For a pipe, port_ holds the name even if listening failed. For TCP, port 0 lets the system pick
// a free port, which is read back only after listening succeeds.
ServerEnd::ServerEnd(platform::StreamEndpoint endpoint)
    : endpoint_(endpoint), watchdog_(std::make_unique<Watchdog>()) {
    std::string error;
    if (endpoint == platform::StreamEndpoint::Pipe) {
        port_ = UniquePipeName();
        listener_ = platform::ListenPipe("\\\\.\\pipe\\" + port_, &error);
        return;
    }
    listener_ = platform::ListenTcp(endpoint, 0, &error);
    if (listener_ != nullptr) {
        address_ = endpoint == platform::StreamEndpoint::Tcp6 ? "::1" : "127.0.0.1";
        port_ = std::to_string(listener_->Port());
    }
}

ServerEnd::~ServerEnd() = default;

std::uint32_t ServerEnd::TransportKind() const {
    return endpoint_ == platform::StreamEndpoint::Pipe ? 1u : 0u;
}

// Gives 2 for Tcp4, 23 for Tcp6 and 0 for the pipe, following the Windows numbering described in
// the header.
std::uint32_t ServerEnd::Family() const {
    switch (endpoint_) {
    case platform::StreamEndpoint::Tcp4:
        return 2;
    case platform::StreamEndpoint::Tcp6:
        return 23;
    default:
        return 0;
    }
}

bool ServerEnd::Accept(int timeoutMs) {
    if (listener_ == nullptr) {
        return false;
    }
    platform::StreamListener* listener = listener_.get();
    watchdog_->Arm(timeoutMs, [listener] { listener->Stop(); });
    connection_ = listener->Accept();
    // A connection accepted after the deadline still counts as failure, because Disarm reports
    // that the watchdog fired.
    return watchdog_->Disarm() && connection_ != nullptr;
}

bool ServerEnd::Read(std::size_t count, std::vector<std::uint8_t>* bytes, int timeoutMs) {
    // If count is 8 and the client sends 5 bytes and closes, 5 bytes are left and the result is
    // false. On a time-out the watchdog closes the connection, so the pending Read returns and the
    // loop ends.
    bytes->assign(count, 0);
    if (connection_ == nullptr) {
        bytes->clear();
        return false;
    }
    platform::StreamConnection* connection = connection_.get();
    watchdog_->Arm(timeoutMs, [connection] { connection->Close(false); });
    std::size_t got = 0;
    while (got < count) {
        const long n = connection->Read(bytes->data() + got, count - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const bool inTime = watchdog_->Disarm();
    bytes->resize(got);
    return inTime && got == count;
}

bool ServerEnd::Write(const std::vector<std::uint8_t>& bytes) {
    return connection_ != nullptr && connection_->Write(bytes.data(), bytes.size());
}

bool ServerEnd::WaitForPeerClose(int timeoutMs) {
    if (connection_ == nullptr) {
        return false;
    }
    platform::StreamConnection* connection = connection_.get();
    watchdog_->Arm(timeoutMs, [connection] { connection->Close(false); });
    char scratch[4096];
    // Discards data until end of stream, an error or the watchdog's close. The result is true only
    // if the watchdog did not fire.
    while (connection->Read(scratch, sizeof scratch) > 0) {
    }
    return watchdog_->Disarm();
}

void ServerEnd::CloseOrderly() {
    if (connection_ != nullptr) {
        connection_->Close(false);
    }
}

void ServerEnd::CloseReset() {
    if (connection_ != nullptr) {
        connection_->Close(true);
    }
}

} // namespace testsupport
