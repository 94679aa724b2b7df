/*
 * Reads JSON text into a Json tree using a recursive-descent JsonParser that walks one string by
 * index. Json::Parse resets the target and asks the parser for exactly one value, with only blanks
 * after it. The parser is a friend of Json and fills kind_, text_, items_ and members_ directly.
 * Strings are unescaped while reading, and numbers keep their text. The accessors convert values
 * on request and give 0, 0.0, "" or an empty list when a member is missing or has another kind.
 */
#include "tests/support/json.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace testsupport {

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text_(text) {}

    // Trailing blanks are allowed, but any other leftover, as in "1 2", fails the parse.
    bool ParseAll(Json* value) {
        if (!ParseValue(value, 0)) {
            return false;
        }
        SkipBlanks();
        return at_ == text_.size();
    }

private:
    void SkipBlanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }

    bool Literal(const char* word) {
        const std::string expected(word);
        if (text_.compare(at_, expected.size(), expected) != 0) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    // Expects the opening quote at at_ and leaves at_ just past the closing one. Returns false on
    // a missing closing quote, an unknown escape or an escape cut off by the end of text. Appends
    // to out rather than replacing it.
    bool ParseString(std::string* out) {
        if (at_ >= text_.size() || text_[at_] != '"') {
            return false;
        }
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char escape = text_[at_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                *out += escape;
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (at_ + 4 > text_.size() ||
                    std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16).ptr !=
                        text_.data() + at_ + 4) {
                    return false;
                }
                at_ += 4;
                if (code > 0xFF) {
                    return false; // the stand-in writes only \u00XX: one byte each
                }
                *out += static_cast<char>(code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool ParseValue(Json* value, int depth) {
        // Bounds the recursion: depths 0 to 64 are accepted, so nesting deeper than 65 levels
        // fails instead of growing the stack.
        if (depth > 64) {
            return false;
        }
        SkipBlanks();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            value->kind_ = Json::Kind::Object;
            SkipBlanks();
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            // Each member is a quoted key, a colon and a value. A comma after it continues, and
            // anything but a closing brace then fails. {"a":1,} fails in ParseString at the brace.
            // Duplicate keys are all kept, in order.
            for (;;) {
                SkipBlanks();
                std::string key;
                if (!ParseString(&key)) {
                    return false;
                }
                SkipBlanks();
                if (at_ >= text_.size() || text_[at_++] != ':') {
                    return false;
                }
                Json member;
                if (!ParseValue(&member, depth + 1)) {
                    return false;
                }
                value->members_.emplace_back(std::move(key), std::move(member));
                SkipBlanks();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < text_.size() && text_[at_++] == '}';
            }
        }
        if (c == '[') {
            ++at_;
            value->kind_ = Json::Kind::Array;
            SkipBlanks();
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            // "[1,]" fails because ParseValue finds no value before the bracket, and a missing
            // comma fails at the closing-bracket check.
            for (;;) {
                Json item;
                if (!ParseValue(&item, depth + 1)) {
                    return false;
                }
                value->items_.push_back(std::move(item));
                SkipBlanks();
                if (at_ < text_.size() && text_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < text_.size() && text_[at_++] == ']';
            }
        }
        if (c == '"') {
            value->kind_ = Json::Kind::String;
            return ParseString(&value->text_);
        }
        if (Literal("true") || Literal("false")) {
            value->kind_ = Json::Kind::Bool;
            // Only "true" ends in "ue"; "false" ends in "se".
            value->boolean_ = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        if (Literal("null")) {
            value->kind_ = Json::Kind::Null;
            return true;
        }
        // Takes the longest run of digits, signs, dots and exponent letters as it stands. Number
        // and Unsigned decide later what that text means.
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '-' ||
                text_[at_] == '+' || text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
        }
        if (start == at_) {
            return false;
        }
        value->kind_ = Json::Kind::Number;
        value->text_ = text_.substr(start, at_ - start);
        return true;
    }

    // A reference, so the parser must not outlive the text it was given; in Parse both live only
    // for the one call.
    const std::string& text_;
    std::size_t at_ = 0;
};

bool Json::Parse(const std::string& text, Json* value) {
    *value = Json();
    return JsonParser(text).ParseAll(value);
}

double Json::Number() const {
    return kind_ == Kind::Number ? std::strtod(text_.c_str(), nullptr) : 0.0;
}

// The whole text must be a decimal integer: "42" gives 42, while "-1", "1.5" and "1e3" give 0
// because the conversion stops before the end.
std::uint64_t Json::Unsigned() const {
    std::uint64_t value = 0;
    if (kind_ != Kind::Number || std::from_chars(text_.data(), text_.data() + text_.size(), value).ptr !=
                                     text_.data() + text_.size()) {
        return 0;
    }
    return value;
}

// A linear search in member order, so with duplicate keys the first one wins. Arrays and scalars
// have no members and give null.
const Json* Json::Find(const std::string& key) const {
    for (const auto& member : members_) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

std::string Json::Str(const std::string& key) const {
    const Json* member = Find(key);
    return member != nullptr && member->kind_ == Kind::String ? member->text_ : "";
}

std::uint64_t Json::U64(const std::string& key) const {
    const Json* member = Find(key);
    return member != nullptr ? member->Unsigned() : 0;
}

double Json::Num(const std::string& key) const {
    const Json* member = Find(key);
    return member != nullptr ? member->Number() : 0.0;
}

// A member that is not an array yields an empty list, and items that are not numbers yield 0.0.
std::vector<double> Json::Numbers(const std::string& key) const {
    std::vector<double> numbers;
    const Json* member = Find(key);
    if (member != nullptr) {
        for (const auto& item : member->items_) {
            numbers.push_back(item.Number());
        }
    }
    return numbers;
}

} // namespace testsupport
