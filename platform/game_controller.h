#pragma once

// Game controllers, shaped like the part of DirectInput 8 the program uses:
// a service that enumerates and creates devices, and devices that are
// configured, acquired, read as an 80-byte joystick state and asked for their
// product name. Windows passes every call through to DirectInput 8; Linux reads
// the kernel's evdev interface (see the README for its rules). Results are
// HRESULTs as DirectInput gives them.
//
// The service can be replaced for the whole process (SetGameControllerServiceFactory)
// so that a test executable drives the program with a fake.

#include "platform/console.h"
#include "platform/wait_set.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

using ControllerResult = std::int32_t;

inline constexpr ControllerResult kDiOk = 0;
inline constexpr ControllerResult kDiNoEffect = 1; // S_FALSE: nothing to do (Poll, Acquire)
inline constexpr ControllerResult kDiErrNotAcquired = static_cast<ControllerResult>(0x8007000Cu);
inline constexpr ControllerResult kDiErrInputLost = static_cast<ControllerResult>(0x8007001Eu);
inline constexpr ControllerResult kDiErrInvalidParam = static_cast<ControllerResult>(0x80070057u);
inline constexpr ControllerResult kDiErrDeviceNotRegistered = static_cast<ControllerResult>(0x80040154u);
inline constexpr ControllerResult kDiErrAccessDenied = static_cast<ControllerResult>(0x80070005u);
inline constexpr ControllerResult kDiErrOutOfMemory = static_cast<ControllerResult>(0x8007000Eu);
inline constexpr ControllerResult kDiErrGeneric = static_cast<ControllerResult>(0x80004005u);
inline constexpr ControllerResult kDiErrUnplugged = static_cast<ControllerResult>(0x80040209u);
inline constexpr ControllerResult kDiErrAcquired = static_cast<ControllerResult>(0x800700AAu);

// EnumDevices: the game-controller class, every installed device.
inline constexpr std::uint32_t kGameControllerClass = 4;
inline constexpr std::uint32_t kAllDevices = 0;
// Enumeration callback results.
inline constexpr std::int32_t kEnumStop = 0;
inline constexpr std::int32_t kEnumContinue = 1;
// SetCooperativeLevel flags.
inline constexpr std::uint32_t kCooperativeNonExclusive = 2;
inline constexpr std::uint32_t kCooperativeBackground = 8;

// The joystick state in the layout of the predefined joystick format: six
// axes, two sliders, four point-of-view hats, 32 button bytes (0x80 held).
inline constexpr std::uint32_t kJoystickStateSize = 80;
inline constexpr std::size_t kJoystickButtonsOffset = 48;
inline constexpr std::size_t kJoystickButtonCount = 32;
struct JoystickStateRecord {
    std::int32_t lX, lY, lZ, lRx, lRy, lRz;
    std::int32_t rglSlider[2];
    std::uint32_t rgdwPOV[4];
    std::uint8_t rgbButtons[kJoystickButtonCount];
};
static_assert(sizeof(JoystickStateRecord) == kJoystickStateSize);
static_assert(offsetof(JoystickStateRecord, rgbButtons) == kJoystickButtonsOffset);

// The extended joystick state, in the layout of the predefined extended
// format as far as its buttons: the same axes, sliders and hats, then one
// byte per button and the motion values, which are not read. Windows has 128
// buttons; Linux numbers every button code the kernel has.
#ifdef _WIN32
inline constexpr std::size_t kExtendedButtonCount = 128;
#else
inline constexpr std::size_t kExtendedButtonCount = 512;
#endif
inline constexpr std::size_t kPovCount = 4;
struct ExtendedStateRecord {
    std::int32_t lX, lY, lZ, lRx, lRy, lRz;
    std::int32_t rglSlider[2];
    std::uint32_t rgdwPOV[kPovCount];
    std::uint8_t rgbButtons[kExtendedButtonCount];
    std::int32_t rglMotion[24];
};
inline constexpr std::uint32_t kExtendedStateSize = sizeof(ExtendedStateRecord);
static_assert(offsetof(ExtendedStateRecord, rgdwPOV) == offsetof(JoystickStateRecord, rgdwPOV));
static_assert(offsetof(ExtendedStateRecord, rgbButtons) == kJoystickButtonsOffset);

// A hat reports the direction it points to in hundredths of a degree
// clockwise from up; one at rest reports 0xFFFF in its low word.
inline constexpr std::uint32_t kPovCentred = 0xFFFFFFFFu;

// What a device has: its button count (buttons 0 to buttons - 1) and one bit
// per hat it has (bit N: hat N).
struct ControllerCapabilities {
    std::uint32_t buttons = 0;
    std::uint32_t hats = 0;
};

// Product names are the system's own text: UTF-16 on Windows, UTF-8 bytes on
// Linux.
#ifdef _WIN32
using ProductChar = wchar_t;
#else
using ProductChar = char;
#endif
using ProductText = std::basic_string<ProductChar>;
inline constexpr std::size_t kProductNameLength = 260;

// What a device tells about itself. dwSize must be kDeviceInformationSize
// (the size of the system's device-instance record), as the system demands.
inline constexpr std::uint32_t kDeviceInformationSize = 1100;
struct DeviceInformationRecord {
    std::uint32_t dwSize = kDeviceInformationSize;
    ProductChar tszProductName[kProductNameLength] = {};
};

// One device as the enumeration reports it; guidInstance identifies it to CreateDevice.
struct ControllerInstance {
    std::uint8_t guidInstance[16] = {};
};

// kEnumContinue to go on with the next device, kEnumStop to end the enumeration.
using EnumDevicesCallback = std::int32_t (*)(const ControllerInstance* instance, void* context);

class GameControllerDevice {
public:
    virtual ~GameControllerDevice() = default;
    virtual ControllerResult SetCooperativeLevel(WindowHandle window, std::uint32_t flags) = 0;
    // The predefined joystick format: GetDeviceState then fills a JoystickStateRecord.
    virtual ControllerResult SetDataFormat() = 0;
    // The predefined extended format: GetDeviceState then fills an ExtendedStateRecord.
    virtual ControllerResult SetExtendedDataFormat() = 0;
    virtual ControllerResult Acquire() = 0;
    // Asks a polled device to take a fresh reading; devices that report by
    // themselves answer kDiNoEffect.
    virtual ControllerResult Poll() = 0;
    virtual ControllerResult GetDeviceState(std::uint32_t size, void* state) = 0;
    virtual ControllerResult GetDeviceInfo(DeviceInformationRecord* information) = 0;
    virtual ControllerResult GetCapabilities(ControllerCapabilities* capabilities) = 0;
    // Why the device cannot be read, in words for the user (UTF-8); empty when
    // there is nothing to say.
    virtual std::string AccessProblem() const { return {}; }

    // Asks the device to announce changes of its state through InputSignal
    // from now on; must come before Acquire. A device that answers a failure
    // cannot announce anything and is looked at every millisecond instead.
    virtual ControllerResult SetEventNotification() { return kDiErrGeneric; }
    // Ready once the state has changed since the signal was last waited for;
    // absent while the device cannot announce (not asked, not acquired, gone).
    // Only meaningful for a device whose Poll answers kDiNoEffect.
    virtual Waitable InputSignal() const { return {}; }
    // True when the next GetDeviceState would show a change that the signal
    // will not announce again: what happened between two reads can take more
    // than one read to show.
    virtual bool StatePending() const { return false; }
};

class GameControllerService {
public:
    virtual ~GameControllerService() = default;
    virtual ControllerResult EnumDevices(std::uint32_t deviceClass, EnumDevicesCallback callback,
                                         void* context, std::uint32_t flags) = 0;
    // Devices do not depend on the service that created them staying alive.
    virtual ControllerResult CreateDevice(const ControllerInstance& instance,
                                          std::unique_ptr<GameControllerDevice>* device) = 0;
};

// Creates the process's service (DirectInput8Create on Windows), or what the
// factory installed below makes instead.
ControllerResult CreateGameControllerService(std::unique_ptr<GameControllerService>* service);

// The system's own service, whatever factory is installed.
ControllerResult CreateSystemGameControllerService(std::unique_ptr<GameControllerService>* service);

using GameControllerServiceFactory = std::function<ControllerResult(std::unique_ptr<GameControllerService>*)>;
// Installs a factory for every later CreateGameControllerService; an empty one
// restores the system's service. Answers the factory it replaced.
GameControllerServiceFactory SetGameControllerServiceFactory(GameControllerServiceFactory factory);

// The window that GetActiveWindow gives at this moment; null on Linux.
WindowHandle GetActiveWindowHandle();

// The configured product name (bytes of Pitchwork.cfg) as product-name text.
// Windows: decoded as UTF-8, or through the ANSI code page when it is not valid
// UTF-8. Linux: the bytes unchanged.
ProductText ProductTextFromConfigured(const std::string& name);

} // namespace platform
