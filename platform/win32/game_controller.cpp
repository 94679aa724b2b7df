#include "platform/game_controller.h"

#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include <windows.h>

#include <dinput.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace platform {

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

class DirectInputDevice final : public GameControllerDevice {
public:
    explicit DirectInputDevice(IDirectInputDevice8W* device) : device_(device) {}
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
        return Note("cooperative level refused",
                    device_->SetCooperativeLevel(static_cast<HWND>(window), flags));
    }
    ControllerResult SetDataFormat() override {
        return Note("data format refused", device_->SetDataFormat(&c_dfDIJoystick));
    }
    ControllerResult SetExtendedDataFormat() override {
        return Note("data format refused", device_->SetDataFormat(&c_dfDIJoystick2));
    }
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
    Waitable InputSignal() const override {
        return event_ != nullptr ? Waitable{reinterpret_cast<std::intptr_t>(event_)} : Waitable{};
    }
    ControllerResult GetDeviceState(std::uint32_t size, void* state) override {
        return ReadAcquiringOnce([&] { return device_->GetDeviceState(size, state); },
                                 [&] {
                                     const HRESULT acquired = device_->Acquire();
                                     if (SUCCEEDED(acquired)) {
                                         (void)device_->Poll(); // a polled device's fresh reading
                                     }
                                     return acquired;
                                 });
    }
    std::string AccessProblem() const override { return problem_; }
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
    // A refused set-up step leaves the device unreadable: the user hears which, with its code.
    ControllerResult Note(const char* what, HRESULT result) {
        if (FAILED(result) && problem_.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "%s (0x%08lX)", what, static_cast<unsigned long>(result));
            problem_ = text;
        }
        return result;
    }

    IDirectInputDevice8W* device_;
    HANDLE event_ = nullptr;
    std::string problem_;
};

struct EnumerationContext {
    EnumDevicesCallback callback;
    void* context;
};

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

namespace {

constexpr wchar_t kCooperativeWindowClass[] = L"PitchworkControllerWindow";

struct CooperativeWindowStart {
    HANDLE ready = nullptr;
    HWND window = nullptr;
};

// Makes the window and then handles its messages for the rest of the process:
// a window whose thread does not, hangs whoever sends it a message.
DWORD WINAPI CooperativeWindowThread(LPVOID context) {
    auto* start = static_cast<CooperativeWindowStart*>(context);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kCooperativeWindowClass;
    RegisterClassW(&windowClass); // registered before, by an earlier process image, is fine
    // Top-level, never shown.
    start->window = CreateWindowExW(0, kCooperativeWindowClass, L"Pitchwork", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, windowClass.hInstance, nullptr);
    const bool made = start->window != nullptr;
    SetEvent(start->ready); // start is the caller's, gone after this
    if (!made) {
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

HWND MakeCooperativeWindow() {
    CooperativeWindowStart start;
    start.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (start.ready == nullptr) {
        return nullptr;
    }
    HWND window = nullptr;
    const HANDLE thread = CreateThread(nullptr, 0, CooperativeWindowThread, &start, 0, nullptr);
    if (thread != nullptr) {
        WaitForSingleObject(start.ready, INFINITE);
        window = start.window;
        CloseHandle(thread); // it runs on until the process ends
    }
    CloseHandle(start.ready);
    return window;
}

} // namespace

WindowHandle CooperativeWindowHandle() {
    // Made once: DirectInput must not see its window destroyed while a device uses it.
    static const HWND window = MakeCooperativeWindow();
    return window;
}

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
    ProductText text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(codePage, flags, name.data(), length, text.data(), units);
    return text;
}

std::string Utf8FromProductText(const ProductText& text) {
    if (text.empty()) {
        return {};
    }
    const int units = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), units, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

} // namespace platform
