#pragma once

// A small JSON reader for tests that read the stand-in's log (one object per
// line). Numbers keep their text, so integers read back exactly.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // False when text is not exactly one JSON value.
    static bool Parse(const std::string& text, Json* value);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool Boolean() const { return boolean_; }
    double Number() const;
    std::uint64_t Unsigned() const;                   // an integer number; 0 otherwise
    const std::string& Text() const { return text_; } // a string's value, or a number's text
    const std::vector<Json>& Items() const { return items_; }
    const std::vector<std::pair<std::string, Json>>& Members() const { return members_; }

    // A member of an object; null when there is none.
    const Json* Find(const std::string& key) const;
    // Shortcuts on an object: a missing key gives "", 0 or an empty list.
    std::string Str(const std::string& key) const;
    std::uint64_t U64(const std::string& key) const;
    double Num(const std::string& key) const;
    std::vector<double> Numbers(const std::string& key) const;

private:
    friend class JsonParser;
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    std::string text_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

} // namespace testsupport
