/*
 * Describes the five aircraft quantities in one table and converts values between client units,
 * the native units kept in Aircraft, and the binary datum forms of the wire. Case-insensitive
 * lookups map datum names and command words to a Quantity, and Info indexes the same table by that
 * Quantity. UnitFits and ConvertUnit let a value given in a client's unit be turned into the
 * native unit. Aircraft's Get and Set share one mutex. EncodeDatum and DecodeDatum move numbers to
 * and from the wire in the form a datum type names.
 */
#include "tools/standin/aircraft.h"

#include "tools/standin/wire.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace standin {

namespace {

// One row per Quantity; writable is false only for the two limits.
struct QuantityInfo {
    Quantity quantity;
    const char* datumName;
    const char* word;
    Unit native;
    bool writable;
};

// The limits are the aircraft's own: a client reads them but cannot change them.
const QuantityInfo kQuantities[] = {
    {Quantity::ElevatorTrim, "Elevator Trim Position", "elevator", Unit::Radians, true},
    {Quantity::AileronTrim, "Aileron Trim Pct", "aileron", Unit::Fraction, true},
    {Quantity::RudderTrim, "Rudder Trim Pct", "rudder", Unit::Fraction, true},
    {Quantity::ElevatorUpLimit, "Elevator Trim Up Limit", "uplimit", Unit::Degrees, false},
    {Quantity::ElevatorDownLimit, "Elevator Trim Down Limit", "downlimit", Unit::Degrees, false},
};

constexpr double kPi = 3.141592653589793;

// Case folding covers only A to Z, so other bytes must match exactly; strings of different lengths
// never match.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Indexes the table by the enum's value, so the rows of kQuantities must stay in the order of the
// Quantity enumerators.
const QuantityInfo& Info(Quantity quantity) {
    return kQuantities[static_cast<int>(quantity)];
}

bool IsAngle(Unit unit) {
    return unit == Unit::Radians || unit == Unit::Degrees;
}

// Saturates instead of wrapping: NaN gives 0, and 3e9 for int32 gives 2147483647. For int64 the
// maximum as a double rounds up to 2^63, so the >= test catches every value the cast could not
// represent.
template <typename T> T ClampTo(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const auto low = static_cast<double>(std::numeric_limits<T>::min());
    const auto high = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= low) {
        return std::numeric_limits<T>::min();
    }
    if (value >= high) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

} // namespace

// Leaves *quantity untouched and returns false when no row matches; FindQuantityByWord does the
// same.
bool FindQuantityByDatum(std::string_view datumName, Quantity* quantity) {
    for (const auto& info : kQuantities) {
        if (SameNoCase(datumName, info.datumName)) {
            *quantity = info.quantity;
            return true;
        }
    }
    return false;
}

bool FindQuantityByWord(std::string_view word, Quantity* quantity) {
    for (const auto& info : kQuantities) {
        if (SameNoCase(word, info.word)) {
            *quantity = info.quantity;
            return true;
        }
    }
    return false;
}

const char* QuantityWord(Quantity quantity) {
    return Info(quantity).word;
}

bool IsWritableByClient(Quantity quantity) {
    return Info(quantity).writable;
}

// Only whole, case-insensitive names match. "percent over 100" means a fraction, where a quarter
// is 0.25, while plain "percent" gives 25 for the same amount. Anything else is Unknown.
Unit ParseUnit(std::string_view unitsName) {
    static const struct {
        const char* name;
        Unit unit;
    } kUnits[] = {{"radians", Unit::Radians},           {"radian", Unit::Radians},
                  {"degrees", Unit::Degrees},           {"degree", Unit::Degrees},
                  {"percent over 100", Unit::Fraction}, {"percent", Unit::Percent}};
    for (const auto& entry : kUnits) {
        if (SameNoCase(unitsName, entry.name)) {
            return entry.unit;
        }
    }
    return Unit::Unknown;
}

Unit NativeUnit(Quantity quantity) {
    return Info(quantity).native;
}

// Only the kind must agree, angle or not: elevator trim takes degrees or radians, the fractional
// trims take percent, and Unknown never fits.
bool UnitFits(Quantity quantity, Unit unit) {
    return unit != Unit::Unknown && IsAngle(unit) == IsAngle(NativeUnit(quantity));
}

// Example: 15 degrees is 15·π/180 ≈ 0.2618 radians, and 0.25 as a fraction is 25 percent. Pairs of
// different kinds return the value unchanged, which is why UnitFits exists.
double ConvertUnit(double value, Unit from, Unit to) {
    if (from == to) {
        return value;
    }
    if (from == Unit::Degrees && to == Unit::Radians) {
        return value * kPi / 180.0;
    }
    if (from == Unit::Radians && to == Unit::Degrees) {
        return value * 180.0 / kPi;
    }
    if (from == Unit::Fraction && to == Unit::Percent) {
        return value * 100.0;
    }
    if (from == Unit::Percent && to == Unit::Fraction) {
        return value / 100.0;
    }
    return value;
}

std::uint32_t DatumTypeSize(std::uint32_t datumType) {
    static const std::uint32_t kSizes[] = {0, 4, 8, 4, 8, 8, 32, 64, 128, 256, 260};
    // Types past the end of the table give 0.
    return datumType < sizeof kSizes / sizeof kSizes[0] ? kSizes[datumType] : 0;
}

bool DatumTypeIsNumber(std::uint32_t datumType) {
    return datumType >= 1 && datumType <= 4;
}

// Integers are clamped into range before writing. A string type is zeroed over its full width, and
// an unknown type, of size 0, writes nothing.
void EncodeDatum(std::uint32_t datumType, double value, std::uint8_t* at) {
    switch (datumType) {
    case 1:
        PutU32(at, static_cast<std::uint32_t>(ClampTo<std::int32_t>(value)));
        break;
    case 2:
        PutU64(at, static_cast<std::uint64_t>(ClampTo<std::int64_t>(value)));
        break;
    case 3:
        PutF32(at, static_cast<float>(value));
        break;
    case 4:
        PutF64(at, value);
        break;
    default:
        std::memset(at, 0, DatumTypeSize(datumType));
        break;
    }
}

double DecodeDatum(std::uint32_t datumType, const std::uint8_t* at) {
    switch (datumType) {
    case 1:
        // Read as signed before widening, so bytes that are all ones decode to -1, not 4294967295.
        return static_cast<std::int32_t>(GetU32(at));
    case 2:
        return static_cast<double>(static_cast<std::int64_t>(GetU64(at)));
    case 3:
        return GetF32(at);
    case 4:
        return GetF64(at);
    default:
        return 0.0;
    }
}

// Trims start at zero; the limits fill the last two slots, in the enum's order.
Aircraft::Aircraft(double upLimitDegrees, double downLimitDegrees)
    : values_{0.0, 0.0, 0.0, upLimitDegrees, downLimitDegrees} {}

double Aircraft::Get(Quantity quantity) const {
    // Get and Set lock the same mutex, so each value is read or written whole even when several
    // threads use the aircraft.
    std::lock_guard<std::mutex> lock(mutex_);
    return values_[static_cast<int>(quantity)];
}

void Aircraft::Set(Quantity quantity, double nativeValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[static_cast<int>(quantity)] = nativeValue;
}

} // namespace standin
