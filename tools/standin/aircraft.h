#pragma once

// The simulated user aircraft: elevator trim in radians, aileron and rudder
// trim as fractions of full travel, and the elevator trim limits in degrees.
// Clients name these values by their datum names and ask for them in units;
// the conversions between the units a client may ask for live here too.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace standin {

enum class Quantity { ElevatorTrim, AileronTrim, RudderTrim, ElevatorUpLimit, ElevatorDownLimit };

enum class Unit { Radians, Degrees, Fraction, Percent, Unknown };

// Case-insensitive, as the simulator matches names.
bool FindQuantityByDatum(std::string_view datumName, Quantity* quantity);
// The words of the `set` command: elevator, aileron, rudder, uplimit, downlimit.
bool FindQuantityByWord(std::string_view word, Quantity* quantity);
const char* QuantityWord(Quantity quantity);
bool IsWritableByClient(Quantity quantity);

Unit ParseUnit(std::string_view unitsName);
// The unit a quantity is kept in.
Unit NativeUnit(Quantity quantity);
// Whether values of the quantity can be given in that unit.
bool UnitFits(Quantity quantity, Unit unit);
// Converts between two units of one kind; the same unit leaves the value untouched.
double ConvertUnit(double value, Unit from, Unit to);

// Datum types: 1 INT32, 2 INT64, 3 FLOAT32, 4 FLOAT64, 5..10 fixed strings of
// 8, 32, 64, 128, 256 and 260 bytes. 0 for a type the stand-in does not know.
std::uint32_t DatumTypeSize(std::uint32_t datumType);
bool DatumTypeIsNumber(std::uint32_t datumType);
// Numbers are written in the type's own form; strings as zero bytes.
void EncodeDatum(std::uint32_t datumType, double value, std::uint8_t* at);
double DecodeDatum(std::uint32_t datumType, const std::uint8_t* at);

class Aircraft {
public:
    Aircraft(double upLimitDegrees, double downLimitDegrees);
    double Get(Quantity quantity) const;
    void Set(Quantity quantity, double nativeValue);

private:
    mutable std::mutex mutex_;
    double values_[5];
};

} // namespace standin
