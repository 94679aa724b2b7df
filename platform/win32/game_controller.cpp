/*
 * Backs the game-controller interfaces with DirectInput 8 wide-character objects. The static
 * asserts pin the header's sizes, offsets and constants to DirectInput's, so callers can pass the
 * header's records and flags through unchanged. CreateSystemGameControllerService makes the
 * DirectInput object. Its service enumerates devices through a forwarding callback and wraps each
 * created device, and the wrapper's methods return DirectInput's HRESULT values as they are. Each
 * wrapper holds one COM reference and releases it on destruction.
 */
#include "platform/game_controller.h"

#ifndef DIRECTINPUT_VERSION
// Set before dinput.h so the header declares the version 8 interfaces; the same value is passed to
// DirectInput8Create.
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>

#include <dinput.h>

#include <cstring>
#include <cwchar>
#include <new>

namespace platform {

// A mismatch stops the build instead of letting a state or device record be read with the wrong
// layout.
static_assert(sizeof(DIJOYSTATE) == kJoystickStateSize);
static_assert(offsetof(DIJOYSTATE, rgbButtons) == kJoystickButtonsOffset);
static_assert(sizeof(DIJOYSTATE2) == kExtendedStateSize);
static_assert(offsetof(DIJOYSTATE2, rgbButtons) == offsetof(ExtendedStateRecord, rgbButtons));
static_assert(sizeof(DIJOYSTATE2::rgdwPOV) / sizeof(DWORD) == kPovCount);
static_assert(sizeof(DIDEVICEINSTANCEW) == kDeviceInformationSize);
static_assert(sizeof(GUID) == sizeof(ControllerInstance::guidInstance));
static_assert(sizeof(ProductChar) == sizeof(WCHAR));
static_assert(DISCL_NONEXCLUSIVE == kCooperativeNonExclusive && DISCL_BACKGROUND == kCooperativeBackground);
static_assert(DI8DEVCLASS_GAMECTRL == kGameControllerClass && DIEDFL_ALLDEVICES == kAllDevices);
static_assert(DIENUM_CONTINUE == kEnumContinue && DIENUM_STOP == kEnumStop);
static_assert(static_cast<ControllerResult>(DI_NOEFFECT) == kDiNoEffect);
static_assert(static_cast<ControllerResult>(DIERR_UNPLUGGED) == kDiErrUnplugged);
static_assert(static_cast<ControllerResult>(DIERR_INPUTLOST) == kDiErrInputLost);
static_assert(static_cast<ControllerResult>(DIERR_NOTACQUIRED) == kDiErrNotAcquired);
static_assert(static_cast<ControllerResult>(DIERR_ACQUIRED) == kDiErrAcquired);

namespace {

// Owns one device reference and, after SetEventNotification, one event handle. Copying is deleted
// because two copies would each release them.
class DirectInputDevice final : public GameControllerDevice {
public:
    explicit DirectInputDevice(IDirectInputDevice8W* device) : device_(device) {}
    // Unacquires and detaches the event before releasing the device, then closes the event, so the
    // device is never left holding a closed event handle.
    ~DirectInputDevice() override {
        device_->Unacquire();
        if (event_ != nullptr) {
            device_->SetEventNotification(nullptr);
        }
        device_->Release();
        if (event_ != nullptr) {
            CloseHandle(event_);
        }
    }
    DirectInputDevice(const DirectInputDevice&) = delete;
    DirectInputDevice& operator=(const DirectInputDevice&) = delete;

    ControllerResult SetCooperativeLevel(WindowHandle window, std::uint32_t flags) override {
        return device_->SetCooperativeLevel(static_cast<HWND>(window), flags);
    }
    ControllerResult SetDataFormat() override { return device_->SetDataFormat(&c_dfDIJoystick); }
    ControllerResult SetExtendedDataFormat() override { return device_->SetDataFormat(&c_dfDIJoystick2); }
    // The button count is capped at kExtendedButtonCount. The hats mask sets one low bit per
    // point-of-view control, capped at kPovCount, so 3 controls give (1 << 3) - 1 = 7 and none
    // gives 0. On failure, capabilities is left unchanged.
    ControllerResult GetCapabilities(ControllerCapabilities* capabilities) override {
        DIDEVCAPS caps{};
        caps.dwSize = sizeof caps;
        const HRESULT result = device_->GetCapabilities(&caps);
        if (SUCCEEDED(result)) {
            // The extended state holds no more than these; the rest cannot be read.
            capabilities->buttons = caps.dwButtons < kExtendedButtonCount
                                        ? caps.dwButtons
                                        : static_cast<std::uint32_t>(kExtendedButtonCount);
            const DWORD povs = caps.dwPOVs < kPovCount ? caps.dwPOVs : static_cast<DWORD>(kPovCount);
            capabilities->hats = (1u << povs) - 1u;
        }
        return result;
    }
    ControllerResult Acquire() override { return device_->Acquire(); }
    ControllerResult Poll() override { return device_->Poll(); }
    // Once the event exists, a repeat call registers that same event again instead of making
    // another. If registration fails, the new event is closed and event_ stays null, so
    // InputSignal still reports no signal.
    ControllerResult SetEventNotification() override {
        if (event_ != nullptr) {
            return device_->SetEventNotification(event_);
        }
        // Auto-reset: the wait that it ends clears it.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) {
            return kDiErrOutOfMemory;
        }
        const HRESULT result = device_->SetEventNotification(event);
        if (FAILED(result)) {
            CloseHandle(event);
            return result;
        }
        event_ = event;
        return result;
    }
    // The event handle travels as an integer inside Waitable; an empty Waitable means notification
    // was never set up.
    Waitable InputSignal() const override {
        return event_ != nullptr ? Waitable{reinterpret_cast<std::intptr_t>(event_)} : Waitable{};
    }
    ControllerResult GetDeviceState(std::uint32_t size, void* state) override {
        return device_->GetDeviceState(size, state);
    }
    // The caller's dwSize selects which record version DirectInput fills. Only the product name is
    // copied back, and its last character is forced to a terminator so a name filling the whole
    // buffer still ends.
    ControllerResult GetDeviceInfo(DeviceInformationRecord* information) override {
        DIDEVICEINSTANCEW instance{};
        instance.dwSize = information->dwSize;
        const HRESULT result = device_->GetDeviceInfo(&instance);
        if (SUCCEEDED(result)) {
            std::memcpy(information->tszProductName, instance.tszProductName, sizeof instance.tszProductName);
            information->tszProductName[kProductNameLength - 1] = L'\0';
        }
        return result;
    }

private:
    IDirectInputDevice8W* device_;
    HANDLE event_ = nullptr;
};

// Carries the caller's callback and context through DirectInput's single context pointer. It lives
// on the stack of EnumDevices, which does not return until enumeration ends.
struct EnumerationContext {
    EnumDevicesCallback callback;
    void* context;
};

// Copies only the instance GUID into the header's record. It returns the caller's answer
// unchanged, which equals DirectInput's continue or stop value by the asserts above.
BOOL CALLBACK ForwardDevice(LPCDIDEVICEINSTANCEW instance, LPVOID context) {
    const auto* forward = static_cast<const EnumerationContext*>(context);
    ControllerInstance device;
    std::memcpy(device.guidInstance, &instance->guidInstance, sizeof device.guidInstance);
    return forward->callback(&device, forward->context);
}

class DirectInputService final : public GameControllerService {
public:
    explicit DirectInputService(IDirectInput8W* directInput) : directInput_(directInput) {}
    ~DirectInputService() override { directInput_->Release(); }
    DirectInputService(const DirectInputService&) = delete;
    DirectInputService& operator=(const DirectInputService&) = delete;

    ControllerResult EnumDevices(std::uint32_t deviceClass, EnumDevicesCallback callback, void* context,
                                 std::uint32_t flags) override {
        EnumerationContext forward{callback, context};
        return directInput_->EnumDevices(deviceClass, ForwardDevice, &forward, flags);
    }

    // The GUID is copied bytewise because the header stores it as raw bytes of the same size. If
    // allocating the wrapper throws, the new device is released here, since nothing owns it yet,
    // and out-of-memory is returned. *device is set only on success.
    ControllerResult CreateDevice(const ControllerInstance& instance,
                                  std::unique_ptr<GameControllerDevice>* device) override {
        GUID guid;
        std::memcpy(&guid, instance.guidInstance, sizeof guid);
        IDirectInputDevice8W* created = nullptr;
        const HRESULT result = directInput_->CreateDevice(guid, &created, nullptr);
        if (FAILED(result)) {
            return result;
        }
        try {
            *device = std::make_unique<DirectInputDevice>(created);
        } catch (const std::bad_alloc&) {
            created->Release();
            return kDiErrOutOfMemory;
        }
        return result;
    }

private:
    IDirectInput8W* directInput_;
};

} // namespace

// The running module's handle is passed as the instance. Ownership of the DirectInput object
// passes to the service; if the service cannot be allocated, the object is released and
// out-of-memory is returned.
ControllerResult CreateSystemGameControllerService(std::unique_ptr<GameControllerService>* service) {
    IDirectInput8W* directInput = nullptr;
    const HRESULT result =
        DirectInput8Create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                           reinterpret_cast<void**>(&directInput), nullptr);
    if (FAILED(result)) {
        return result;
    }
    try {
        *service = std::make_unique<DirectInputService>(directInput);
    } catch (const std::bad_alloc&) {
        directInput->Release();
        return kDiErrOutOfMemory;
    }
    return result;
}

// Answers the active window attached to the calling thread's message queue, or null when there is
// none.
WindowHandle GetActiveWindowHandle() {
    return GetActiveWindow();
}

// Converts a configured name into the text matched against device product names. Strict UTF-8 is
// tried first. Input that is not valid UTF-8 falls back to the ANSI code page without error
// checking. If that also yields nothing, each byte becomes one wide character, so byte 0xE9
// becomes U+00E9. An empty name gives empty text.
ProductText ProductTextFromConfigured(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    const int length = static_cast<int>(name.size());
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int units = MultiByteToWideChar(codePage, flags, name.data(), length, nullptr, 0);
    if (units <= 0) {
        codePage = CP_ACP;
        flags = 0;
        units = MultiByteToWideChar(codePage, flags, name.data(), length, nullptr, 0);
        if (units <= 0) {
            // Never empty for a name that is not: an empty text would match a nameless device.
            ProductText bytes;
            for (unsigned char byte : name) {
                bytes += static_cast<wchar_t>(byte);
            }
            return bytes;
        }
    }
    // The same code page and flags as the successful size query are reused, so the fill produces
    // exactly units characters.
    ProductText text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(codePage, flags, name.data(), length, text.data(), units);
    return text;
}

} // namespace platform
