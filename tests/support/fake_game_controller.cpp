/*
 * Stands in for the platform's game-controller service in tests. FakeGameControllers installs a
 * factory that makes FakeService objects over a Shared list of FakeController objects, and
 * restores the previous factory when destroyed. FakeService lists controllers by their position,
 * which it stores in the instance identifier, and CreateDevice wraps the matching controller in a
 * FakeDevice. Each FakeDevice keeps its own format, acquired and notification state and forwards
 * reads to its FakeController, which holds the state the test sets and records calls under its own
 * mutex. The Shared lock and a controller's lock are never held at the same time.
 */
#include "tests/support/fake_game_controller.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace testsupport {

FakeController::FakeController(platform::ProductText productName) : productName_(std::move(productName)) {
    // Hats start centred rather than at the zero the value-initialised state_ holds, so an
    // untouched controller reports no hat pressed.
    std::fill(std::begin(state_.rgdwPOV), std::end(state_.rgdwPOV), platform::kPovCentred);
}

// An index at or past kExtendedButtonCount throws std::out_of_range and changes nothing.
void FakeController::SetButton(std::size_t index, std::uint8_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    if (index >= platform::kExtendedButtonCount) {
        throw std::out_of_range("no such button");
    }
    state_.rgbButtons[index] = value;
}

void FakeController::ReleaseAllButtons() {
    std::lock_guard<std::mutex> hold(lock_);
    std::fill(std::begin(state_.rgbButtons), std::end(state_.rgbButtons), std::uint8_t{0});
}

// The hat index wraps instead of throwing: pov kPovCount + 1 sets hat 1.
void FakeController::SetPov(std::size_t pov, std::uint32_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    state_.rgdwPOV[pov % platform::kPovCount] = value;
}

void FakeController::SetCapabilities(platform::ControllerCapabilities capabilities) {
    std::lock_guard<std::mutex> hold(lock_);
    capabilities_ = capabilities;
}

platform::ControllerCapabilities FakeController::Capabilities() const {
    std::lock_guard<std::mutex> hold(lock_);
    return capabilities_;
}

void FakeController::SetCreateResult(platform::ControllerResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    createResult_ = result;
}

void FakeController::SetStateResult(platform::ControllerResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    stateResult_ = result;
}

void FakeController::SetAcquireResult(platform::ControllerResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    acquireResult_ = result;
}

void FakeController::SetInfoResult(platform::ControllerResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    infoResult_ = result;
}

void FakeController::SetAccessProblem(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    accessProblem_ = std::move(text);
}

void FakeController::SetPollResult(platform::ControllerResult result) {
    std::lock_guard<std::mutex> hold(lock_);
    pollResult_ = result;
}

void FakeController::SetInputSignal(platform::Waitable signal) {
    std::lock_guard<std::mutex> hold(lock_);
    inputSignal_ = signal;
}

platform::Waitable FakeController::InputSignal() const {
    std::lock_guard<std::mutex> hold(lock_);
    return inputSignal_;
}

std::vector<std::string> FakeController::Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

unsigned FakeController::StateReads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stateReads_;
}

unsigned FakeController::PolledStateReads() const {
    std::lock_guard<std::mutex> hold(lock_);
    return polledStateReads_;
}

platform::ControllerResult FakeController::Acquire() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.emplace_back("Acquire");
    return acquireResult_;
}

// Marks only that a Poll came, for the next ReadState; Poll is not added to calls_.
platform::ControllerResult FakeController::Poll() {
    std::lock_guard<std::mutex> hold(lock_);
    polled_ = true;
    return pollResult_;
}

platform::ControllerResult FakeController::CreateResult() const {
    std::lock_guard<std::mutex> hold(lock_);
    return createResult_;
}

void FakeController::Record(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
}

// Every call counts, rejected ones too. The exchange clears polled_, so only the first read after
// a Poll counts as polled: Poll, read, read gives StateReads 2 and PolledStateReads 1. A wrong
// size or null buffer gives kDiErrInvalidParam.
platform::ControllerResult FakeController::ReadState(std::uint32_t size, void* state) {
    std::lock_guard<std::mutex> hold(lock_);
    ++stateReads_;
    if (std::exchange(polled_, false)) {
        ++polledStateReads_;
    }
    if ((size != platform::kJoystickStateSize && size != platform::kExtendedStateSize) || state == nullptr) {
        return platform::kDiErrInvalidParam;
    }
    // The 80-byte state is the extended one up to its 32nd button.
    if (stateResult_ == platform::kDiOk) {
        std::memcpy(state, &state_, size);
    }
    return stateResult_;
}

// The caller must set dwSize first. The name is cut to one less than kProductNameLength and
// terminated: with a limit of 8, a 10-character name keeps 7.
platform::ControllerResult FakeController::ReadInfo(platform::DeviceInformationRecord* information) {
    std::lock_guard<std::mutex> hold(lock_);
    if (information == nullptr || information->dwSize != platform::kDeviceInformationSize) {
        return platform::kDiErrInvalidParam;
    }
    if (infoResult_ == platform::kDiOk) {
        const std::size_t length = std::min(productName_.size(), platform::kProductNameLength - 1);
        std::copy_n(productName_.begin(), length, information->tszProductName);
        information->tszProductName[length] = 0;
    }
    return infoResult_;
}

std::string FakeController::AccessProblem() const {
    std::lock_guard<std::mutex> hold(lock_);
    return accessProblem_;
}

// Held through shared_ptr by FakeGameControllers, the installed factory and every FakeService, so
// services keep it alive. The value ~0u marks that no enumeration has happened yet.
struct FakeGameControllers::Shared {
    mutable std::mutex lock;
    std::vector<std::shared_ptr<FakeController>> controllers;
    platform::ControllerResult serviceResult = platform::kDiOk;
    std::uint32_t enumeratedClass = ~0u;
    std::uint32_t enumeratedFlags = ~0u;
    unsigned enumerations = 0;
};

namespace {

// One per CreateDevice; devices made for the same controller share its state and call log but keep
// separate format, acquired and notification flags.
class FakeDevice final : public platform::GameControllerDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeController> controller) : controller_(std::move(controller)) {}

    platform::ControllerResult SetCooperativeLevel(platform::WindowHandle, std::uint32_t flags) override {
        controller_->Record("SetCooperativeLevel " + std::to_string(flags));
        return platform::kDiOk;
    }
    platform::ControllerResult SetDataFormat() override {
        controller_->Record("SetDataFormat");
        // The size set here is the only one GetDeviceState accepts afterwards.
        stateSize_ = platform::kJoystickStateSize;
        return platform::kDiOk;
    }
    platform::ControllerResult SetExtendedDataFormat() override {
        controller_->Record("SetExtendedDataFormat");
        stateSize_ = platform::kExtendedStateSize;
        return platform::kDiOk;
    }
    platform::ControllerResult GetCapabilities(platform::ControllerCapabilities* capabilities) override {
        *capabilities = controller_->Capabilities();
        return platform::kDiOk;
    }
    platform::ControllerResult Acquire() override {
        const platform::ControllerResult result = controller_->Acquire();
        // Latches on the first non-negative (successful) Acquire and is never cleared.
        acquired_ = acquired_ || result >= 0;
        return result;
    }
    // As the system does, refused once the device is acquired.
    platform::ControllerResult SetEventNotification() override {
        if (acquired_) {
            return kDiErrAcquired;
        }
        // Whether this device notifies depends on the controller having a signal at this call;
        // without one it answers kDiErrGeneric.
        notifying_ = controller_->InputSignal().Present();
        return notifying_ ? platform::kDiOk : platform::kDiErrGeneric;
    }
    platform::Waitable InputSignal() const override {
        return notifying_ ? controller_->InputSignal() : platform::Waitable{};
    }
    platform::ControllerResult Poll() override { return controller_->Poll(); }
    // Only the size of the format set, as the system demands.
    platform::ControllerResult GetDeviceState(std::uint32_t size, void* state) override {
        // A mismatched size is passed on as 0, which ReadState rejects with kDiErrInvalidParam:
        // after SetDataFormat, asking with kExtendedStateSize fails but is still counted as a
        // read.
        return controller_->ReadState(size == stateSize_ ? size : 0, state);
    }
    platform::ControllerResult GetDeviceInfo(platform::DeviceInformationRecord* information) override {
        return controller_->ReadInfo(information);
    }
    std::string AccessProblem() const override { return controller_->AccessProblem(); }

private:
    static constexpr platform::ControllerResult kDiErrAcquired =
        static_cast<platform::ControllerResult>(0x800700AAu);

    std::shared_ptr<FakeController> controller_;
    bool acquired_ = false;
    bool notifying_ = false;
    std::uint32_t stateSize_ = platform::kJoystickStateSize;
};

// The instance identifier carries the controller's position.
class FakeService final : public platform::GameControllerService {
public:
    explicit FakeService(std::shared_ptr<FakeGameControllers::Shared> shared) : shared_(std::move(shared)) {}

    // The list is copied under the lock and the callback runs without it, so a callback may call
    // Add, Remove or CreateDevice. Class and flags are only recorded, not used to filter. Position
    // 258 is stored as bytes 2 and 1. kDiOk is returned even for an empty list or an early stop.
    platform::ControllerResult EnumDevices(std::uint32_t deviceClass, platform::EnumDevicesCallback callback,
                                           void* context, std::uint32_t flags) override {
        std::vector<std::shared_ptr<FakeController>> controllers;
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->enumeratedClass = deviceClass;
            shared_->enumeratedFlags = flags;
            ++shared_->enumerations;
            controllers = shared_->controllers;
        }
        for (std::size_t i = 0; i < controllers.size(); ++i) {
            platform::ControllerInstance instance;
            instance.guidInstance[0] = static_cast<std::uint8_t>(i);
            instance.guidInstance[1] = static_cast<std::uint8_t>(i >> 8);
            if (callback(&instance, context) == platform::kEnumStop) {
                break;
            }
        }
        return platform::kDiOk;
    }

    platform::ControllerResult
    CreateDevice(const platform::ControllerInstance& instance,
                 std::unique_ptr<platform::GameControllerDevice>* device) override {
        // Rebuilds the position from the two bytes; a position past the current list gives
        // kDiErrDeviceNotRegistered.
        const std::size_t index =
            instance.guidInstance[0] | static_cast<std::size_t>(instance.guidInstance[1]) << 8;
        std::shared_ptr<FakeController> controller;
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            if (index >= shared_->controllers.size()) {
                return platform::kDiErrDeviceNotRegistered;
            }
            controller = shared_->controllers[index];
        }
        const platform::ControllerResult result = controller->CreateResult();
        // A negative create result hands out no device; a non-negative one yields the device and
        // that code.
        if (result < 0) {
            return result;
        }
        *device = std::make_unique<FakeDevice>(std::move(controller));
        return result;
    }

private:
    std::shared_ptr<FakeGameControllers::Shared> shared_;
};

} // namespace

// The lambda captures its own shared_ptr, and serviceResult is read each time a service is made,
// so SetServiceResult affects only later creations. The factory in place before is kept in
// previous_.
FakeGameControllers::FakeGameControllers() : shared_(std::make_shared<Shared>()) {
    std::shared_ptr<Shared> shared = shared_;
    previous_ = platform::SetGameControllerServiceFactory(
        [shared](std::unique_ptr<platform::GameControllerService>* service) {
            platform::ControllerResult result;
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                result = shared->serviceResult;
            }
            if (result < 0) {
                return result;
            }
            *service = std::make_unique<FakeService>(shared);
            return result;
        });
}

// Services made earlier remain usable because they share Shared.
FakeGameControllers::~FakeGameControllers() {
    platform::SetGameControllerServiceFactory(std::move(previous_));
}

std::shared_ptr<FakeController> FakeGameControllers::Add(platform::ProductText productName) {
    auto controller = std::make_shared<FakeController>(std::move(productName));
    std::lock_guard<std::mutex> hold(shared_->lock);
    // Appended, so its enumeration position is its place in the list.
    shared_->controllers.push_back(controller);
    return controller;
}

void FakeGameControllers::Remove(const std::shared_ptr<FakeController>& controller) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    auto& list = shared_->controllers;
    // Removes by pointer identity; devices already created still hold the controller through their
    // own shared_ptr.
    list.erase(std::remove(list.begin(), list.end(), controller), list.end());
}

void FakeGameControllers::SetServiceResult(platform::ControllerResult result) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->serviceResult = result;
}

std::uint32_t FakeGameControllers::EnumeratedClass() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->enumeratedClass;
}

std::uint32_t FakeGameControllers::EnumeratedFlags() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->enumeratedFlags;
}

unsigned FakeGameControllers::Enumerations() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->enumerations;
}

} // namespace testsupport
