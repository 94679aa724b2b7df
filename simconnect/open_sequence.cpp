/*
 * Opens a connection to the simulator. EstablishConnection reads the settings files once, refuses
 * a nonzero index whose section no file holds, and announces the client to an in-process host
 * window if one is found. It then walks the transport ladder, where each failed rung that used
 * local defaults rewrites the settings for the next. OpenConnection then sets the notification
 * targets and, under the client's request lock, stages, writes and submits the OpenMessage. On any
 * failure it clears the targets and closes the client. SimConnect_Open wraps all of this in
 * GuardEntry so no exception escapes.
 */
#include "simconnect/open_sequence.h"

#include "platform/async_stream.h"
#include "platform/clock.h"
#include "platform/host_window.h"
#include "simconnect/connection.h"
#include "simconnect/connection_settings.h"
#include "simconnect/entry_guard.h"
#include "simconnect/send_staging.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <string>

namespace {

constexpr std::size_t kNameOffset = 16;
constexpr std::uint32_t kClosePauseMs = 100;
constexpr std::uint32_t kTransportWaitMs = 250;
constexpr int kTransportWaitPauses = 20;

// Connect's family argument for a pipe.
constexpr std::uint32_t kPipeFamily = 0;

enum class Rung { Pipe, IPv6, IPv4, FinalPipe, Done };

// One attempt on a fresh client. The client is kept when it connects and
// closed otherwise; an attempt that is skipped counts as a failed one.
ClientClient* TryRung(std::uint32_t kind, std::uint32_t family, const ConnectionSettings& settings,
                      bool attempt) {
    auto* client = new (std::nothrow) ClientClient(kind);
    if (client == nullptr) {
        return nullptr;
    }
    // The client is returned only when the attempt runs and Connect answers false; a skipped
    // attempt or a true answer closes the fresh client and yields null.
    if (attempt && !client->Connect(family, settings.Address.c_str(), settings.Port.c_str(),
                                    settings.MaxReceiveSize, settings.DisableNagle)) {
        return client;
    }
    CloseConnection(client);
    return nullptr;
}

// Pipe, IPv6 loopback, IPv4 loopback, the default local pipe: each rung falls
// back to the next only from the local defaults of the one before.
ClientClient* WalkTransportLadder(ConnectionSettings& settings) {
    // A protocol value outside the three cases keeps Done, so the loop never runs and no attempt
    // is made.
    Rung rung = Rung::Done;
    switch (settings.Protocol) {
    case TransportProtocol::Pipe:
        rung = Rung::Pipe;
        break;
    case TransportProtocol::IPv6:
        rung = Rung::IPv6;
        break;
    case TransportProtocol::IPv4:
        rung = Rung::IPv4;
        break;
    }
    while (rung != Rung::Done) {
        ClientClient* client = nullptr;
        switch (rung) {
        case Rung::Pipe:
            client = TryRung(kTransportPipe, kPipeFamily, settings, true);
            if (client == nullptr) {
                if (settings.Address.empty() || settings.Address == ".") {
                    settings.Address = "::1";
                    // This replaces any port from the files; without a registry value the port is
                    // empty and the IPv6 rung is skipped rather than tried.
                    ReadRegistryPort(TransportProtocol::IPv6, settings.Port);
                    rung = Rung::IPv6;
                } else {
                    rung = Rung::Done;
                }
            }
            break;
        case Rung::IPv6:
        case Rung::IPv4: {
            // A failure to start sockets ends the whole ladder, so the final pipe rung is not
            // reached either.
            if (!StartWinsock()) {
                return nullptr;
            }
            const bool v6 = rung == Rung::IPv6;
            client =
                TryRung(kTransportSocket,
                        static_cast<std::uint32_t>(v6 ? TransportProtocol::IPv6 : TransportProtocol::IPv4),
                        settings, !settings.Port.empty());
            if (client == nullptr) {
                // Only the loopback addresses this ladder set itself fall further; any other
                // configured TCP address ends the walk.
                if (v6 && settings.Address == "::1") {
                    settings.Address = "127.0.0.1";
                    ReadRegistryPort(TransportProtocol::IPv4, settings.Port);
                    rung = Rung::IPv4;
                } else if (!v6 && settings.Address == "127.0.0.1") {
                    settings.Address.assign(1, '.'); // the local server
                    settings.Port.clear();
                    rung = Rung::FinalPipe;
                } else {
                    rung = Rung::Done;
                }
            }
            break;
        }
        case Rung::FinalPipe:
            settings.Address.assign(1, '.'); // the local server
            settings.Port.clear();
            client = TryRung(kTransportPipe, kPipeFamily, settings, true);
            rung = Rung::Done;
            break;
        case Rung::Done:
            break;
        }
        // Any rung that yields a client ends the walk at once; otherwise the loop continues with
        // the rung chosen above.
        if (client != nullptr) {
            return client;
        }
    }
    return nullptr;
}

bool AnySettingsFileHasSection(const SettingsFiles& files, std::uint32_t configIndex) {
    for (const auto& file : files) {
        if (file && HasSettingsSection(*file, configIndex) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

HRESULT WriteOpenMessage(std::uint8_t* message, const char* applicationName) {
    StoreU32(message + MessageHeader::dwSize, kOpenMessageBytes);
    StoreU32(message + MessageHeader::dwVersion, MessageHeader::kVersion);
    StoreU32(message + MessageHeader::dwID, kOpenMessageId);
    // The 256-byte name field runs from offset 16 to 272, where the fixed fields begin; the last
    // of them ends at 296, which is kOpenMessageBytes.
    if (!CopyTextField(message + kNameOffset, applicationName)) {
        // A name that was cut returns before the fields after it are written.
        return kSimConnectTextTooLong;
    }

    StoreU32(message + 272, 0);          // dwReserved
    StoreU32(message + 276, 0x004B4800); // dwClientTag
    StoreU32(message + 280, 11);         // dwVersionMajor
    StoreU32(message + 284, 0);          // dwVersionMinor
    StoreU32(message + 288, 62651);      // dwBuildMajor
    StoreU32(message + 292, 3);          // dwBuildMinor
    return kSimConnectOk;
}

bool StartWinsock() {
    return platform::StartSockets();
}

void SetNotificationTargets(ClientClient* client, SimConnectWindow window, std::uint32_t message,
                            SimConnectEvent event) {
    client->SetNotificationTargets(window, message, event);
}

int CloseConnection(ClientClient* client) {
    if (client == nullptr) {
        return 1;
    }
    platform::SleepMilliseconds(kClosePauseMs);
    TearDownClient(client);
    // Other clients still live: no wait for the transports.
    if (LiveClientCount.load(std::memory_order_acquire) > 0) {
        return 0;
    }
    // Up to 20 pauses of 250 ms, 5000 ms in all, ending early as soon as no transport is live.
    for (int pause = 0;
         pause < kTransportWaitPauses && LiveTransportCount.load(std::memory_order_acquire) != 0; ++pause) {
        platform::SleepMilliseconds(kTransportWaitMs);
    }
    return 0;
}

int EstablishConnection(ClientClient** handle, std::uint32_t configIndex) {
    *handle = nullptr;
    // Each file is read once for the section check and the settings alike.
    const SettingsFiles files = configIndex == kNoSettingsFile ? SettingsFiles{} : ReadSettingsFiles();
    // Index 0 and kNoSettingsFile are never checked, so a missing default section is not an error.
    if (configIndex != 0 && configIndex != kNoSettingsFile &&
        !AnySettingsFileHasSection(files, configIndex)) {
        return 3;
    }

    void* hostWindow = nullptr;
    void* module = nullptr;
    if (platform::FindHostWindow(&hostWindow, &module)) {
        platform::PostWindowMessage(hostWindow, kWmCommand, kHostAnnouncement,
                                    reinterpret_cast<std::intptr_t>(module));
    } else {
        // Reset, so that ExpectHost below receives null whenever no host window was found.
        hostWindow = nullptr;
    }

    // For kNoSettingsFile the files are empty and ReadConnectionSettings returns the defaults
    // unchanged.
    ConnectionSettings settings = ReadConnectionSettings(files, configIndex);
    ClientClient* client = WalkTransportLadder(settings);
    if (client == nullptr) {
        return 1;
    }
    client->ExpectHost(hostWindow);
    *handle = client;
    return 0;
}

namespace {

HRESULT OpenConnection(ClientClient** handle, const char* applicationName, SimConnectWindow notifyWindow,
                       std::uint32_t notifyMessage, SimConnectEvent notifyEvent, std::uint32_t configIndex) {
    ClientClient* client = nullptr;
    const int established = EstablishConnection(&client, configIndex);
    if (established != 0) {
        *handle = nullptr;
        // 3 means the configuration section is missing, reported as an invalid argument; every
        // other failure is kSimConnectFail.
        return established == 3 ? kSimConnectInvalidArg : kSimConnectFail;
    }
    SetNotificationTargets(client, notifyWindow, notifyMessage, notifyEvent);

    HRESULT result = kSimConnectFail;
    {
        std::lock_guard<std::mutex> request(client->RequestLock());
        std::uint8_t* message = nullptr;
        // 0 gives a buffer to fill, and 2 means the connection was lost; any other answer leaves
        // result at kSimConnectFail.
        const int acquired = AcquireSendBuffer(client, &message, kOpenMessageBytes);
        if (acquired == 0) {
            result = WriteOpenMessage(message, applicationName);
            // A write that cut the name keeps kSimConnectTextTooLong and skips the submit.
            if (result == kSimConnectOk && SubmitSendBuffer(client) != 0) {
                result = kSimConnectFail;
            }
        } else if (acquired == 2) {
            std::uint32_t systemError = 0;
            std::uint32_t status = 0;
            GetConnectionError(client, &systemError, &status);
            // Only a failure may come out of a lost connection.
            result = static_cast<std::int32_t>(status) < 0 ? static_cast<HRESULT>(status) : kSimConnectFail;
        }
    }
    if (result != kSimConnectOk) {
        // The read still pending on the connection completes after the close
        // and would notify again; the caller may have dropped its targets by then.
        SetNotificationTargets(client, nullptr, 0, nullptr);
        CloseConnection(client);
        *handle = nullptr;
        return result;
    }
    *handle = client;
    return kSimConnectOk;
}

} // namespace

HRESULT SimConnect_Open(ClientClient** handle, const char* applicationName, SimConnectWindow notifyWindow,
                        std::uint32_t notifyMessage, SimConnectEvent notifyEvent,
                        std::uint32_t configIndex) noexcept {
    // Checked before GuardEntry, and *handle is nulled first, so a thrown exception still leaves
    // the caller a null handle.
    if (handle == nullptr) {
        return kSimConnectFail;
    }
    *handle = nullptr;
    return GuardEntry([&] {
        return OpenConnection(handle, applicationName, notifyWindow, notifyMessage, notifyEvent, configIndex);
    });
}
