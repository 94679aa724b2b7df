#pragma once

// The button finder: lists the game controllers the way Pitchwork finds them,
// with the exact product name for the first line of Pitchwork.cfg, and tells
// which buttons are held on each and what Pitchwork would do with them.
// It opens the controllers through the same controller service as the program,
// so what it shows is what the program sees.

#include "app/bindings.h"
#include "app/joystick.h"
#include "platform/game_controller.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace buttonfinder {

// What Pitchwork.cfg of the folder tells the finder, read as the program
// reads it.
struct FinderSettings {
    bool found = false; // without the file, the old layout counts for any controller
    std::string lineOneName;
    BindingTable bindings = DefaultBindings();
    bool centring = false;
    std::string problem; // why the program would refuse the file; empty when it would not
};

// Reads folder/Pitchwork.cfg (the current folder when folder is empty)
// without printing anything.
FinderSettings ReadFinderSettings(const std::string& folder);

// What Pitchwork does with this button of the selected controller; empty for
// a button it never reads.
std::string ButtonMeaning(std::size_t button);

// What a press of input on the controller named controller does under
// settings, e.g. "elevator trim up"; empty when it does nothing.
std::string InputMeaning(const BoundInput& input, const std::string& controller,
                         const FinderSettings& settings);

// "button 3: elevator trim up; button 7: not used by Pitchwork", or
// "no button held". buttons holds the 32 button bytes of a joystick state.
std::string DescribeHeld(const std::uint8_t* buttons);

// Each held input as a binding value ready to paste (with on "NAME" where
// the controller is not the one of line 1) and what it does under settings;
// "no button held" when none is.
std::string DescribeHeld(const ControllerInputs& held, std::size_t buttonCount, const std::string& controller,
                         const FinderSettings& settings);

// A controller result in words, e.g. "access denied (0x80070005)".
std::string DescribeResult(platform::ControllerResult result);

// A product name as UTF-8 text (Windows names are UTF-16).
std::string Utf8FromProduct(const platform::ProductChar* name);

class ButtonFinder {
public:
    // Creates the controller service and opens every game controller as the
    // program does. False, with the reason, when the service cannot be made.
    bool Open(std::string* problem);

    std::size_t Count() const { return controllers_.size(); }
    std::size_t Readable() const;

    // One entry per controller: its number, its name in quotes, the line to
    // put into Pitchwork.cfg, and why it cannot be read when it cannot.
    std::string Listing() const;

    // Reads every readable controller once; answers one line for each whose
    // held buttons or hats changed since the last poll (empty when none did).
    std::string Poll(const FinderSettings& settings = {});

private:
    struct Controller {
        std::unique_ptr<platform::GameControllerDevice> device;
        std::string name;
        bool named = false;
        std::string problem; // empty: readable
        ControllerInputs held;
        bool failing = false; // the latest read failed
    };

    std::string Label(std::size_t index) const;
    void OpenOne(const platform::ControllerInstance& instance);
    static std::int32_t Found(const platform::ControllerInstance* instance, void* context);

    std::unique_ptr<platform::GameControllerService> service_;
    std::vector<platform::ControllerInstance> instances_;
    std::vector<Controller> controllers_;
};

// The whole tool: the listing, then a line per change, polled every 10 ms
// while keepGoing() is true, each press told as settings would take it.
// Answers the exit code: 1 when no controller can be read, else 0.
int RunButtonFinder(const std::function<void(const std::string&)>& print,
                    const std::function<bool()>& keepGoing, const FinderSettings& settings = {});

} // namespace buttonfinder
