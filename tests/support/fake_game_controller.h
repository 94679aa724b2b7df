#pragma once

// A game-controller service for tests, installed for the whole process in
// place of the system's: the program enumerates, creates, configures, acquires
// and reads the fake controllers a test adds, in the order they were added.
// Controllers may be changed from any thread while the program polls them.

#include "platform/game_controller.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A product name literal of the platform's own text (wide on Windows, UTF-8
// on Linux); \u escapes name characters alike on both.
#ifdef _WIN32
#define PW_PRODUCT_TEXT(text) L"" text
#else
#define PW_PRODUCT_TEXT(text) text
#endif

namespace testsupport {

class FakeController {
public:
    explicit FakeController(platform::ProductText productName);

    // Button bytes of the state the next reads give (0x80 held, 0 released);
    // index up to the extended state's buttons.
    void SetButton(std::size_t index, std::uint8_t value);
    void ReleaseAllButtons();
    // What hat pov reports (platform::kPovCentred at rest).
    void SetPov(std::size_t pov, std::uint32_t value);
    // What the device says it has: 32 buttons and four hats unless set.
    void SetCapabilities(platform::ControllerCapabilities capabilities);
    platform::ControllerCapabilities Capabilities() const;

    // What the device answers; kDiOk unless set.
    void SetCreateResult(platform::ControllerResult result);
    void SetStateResult(platform::ControllerResult result);
    void SetAcquireResult(platform::ControllerResult result);
    void SetInfoResult(platform::ControllerResult result);
    void SetAccessProblem(std::string text);
    // What Poll answers (kDiNoEffect unless set: it reports by itself), and
    // the signal a device hands out once asked, before Acquire, to announce
    // its changes (none unless set: it cannot announce anything).
    void SetPollResult(platform::ControllerResult result);
    void SetInputSignal(platform::Waitable signal);

    // What the program did: "SetCooperativeLevel <flags>", "SetDataFormat",
    // "SetExtendedDataFormat", "Acquire", in order; how many GetDeviceState calls it made, and how many
    // of them came right after a Poll.
    std::vector<std::string> Calls() const;
    unsigned StateReads() const;
    unsigned PolledStateReads() const;

    // The device side, for the fake service.
    platform::ControllerResult CreateResult() const;
    void Record(std::string call);
    platform::ControllerResult Acquire();
    platform::ControllerResult Poll();
    platform::ControllerResult ReadState(std::uint32_t size, void* state);
    platform::ControllerResult ReadInfo(platform::DeviceInformationRecord* information);
    std::string AccessProblem() const;
    platform::Waitable InputSignal() const;

private:
    mutable std::mutex lock_;
    const platform::ProductText productName_;
    platform::ExtendedStateRecord state_{};
    platform::ControllerCapabilities capabilities_{32, 0xF};
    platform::ControllerResult createResult_ = platform::kDiOk;
    platform::ControllerResult stateResult_ = platform::kDiOk;
    platform::ControllerResult acquireResult_ = platform::kDiOk;
    platform::ControllerResult infoResult_ = platform::kDiOk;
    platform::ControllerResult pollResult_ = platform::kDiNoEffect;
    platform::Waitable inputSignal_;
    std::string accessProblem_;
    std::vector<std::string> calls_;
    unsigned stateReads_ = 0;
    unsigned polledStateReads_ = 0;
    bool polled_ = false;
};

// Installs itself as the process's game-controller service while it lives.
class FakeGameControllers {
public:
    FakeGameControllers();
    ~FakeGameControllers();
    FakeGameControllers(const FakeGameControllers&) = delete;
    FakeGameControllers& operator=(const FakeGameControllers&) = delete;

    std::shared_ptr<FakeController> Add(platform::ProductText productName);
    // Unplugged: later enumerations no longer list it (its devices stay).
    void Remove(const std::shared_ptr<FakeController>& controller);

    // Creating the service answers this (a failure leaves it without a service).
    void SetServiceResult(platform::ControllerResult result);

    // The class and flags of the latest enumeration, or ~0u before one; how
    // many enumerations there were.
    std::uint32_t EnumeratedClass() const;
    std::uint32_t EnumeratedFlags() const;
    unsigned Enumerations() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    platform::GameControllerServiceFactory previous_;
};

} // namespace testsupport
