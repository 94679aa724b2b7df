#pragma once

// A user's XML file as pugixml holds it, written back as close to its bytes as
// the library allows: the declaration, comments, whitespace, line ends (LF or
// CR LF), the byte-order mark and the declared encoding stay as they were.
// Files declared Windows-1252 or ISO-8859-1 are read and written byte for byte
// as Latin-1, so every byte outside ASCII comes back unchanged.

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace setup {

struct XmlFile {
    pugi::xml_document document;
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    bool byteOrderMark = false;
    std::string declaredEncoding; // as the declaration names it; empty when it names none
    // The library writes every empty element one way: <a/> unless the file
    // never uses that form, then <a></a>.
    bool selfClosingTags = true;
};

struct XmlProblem {
    std::size_t line = 0;   // 1-based; 0 when the problem has no place
    std::size_t column = 0; // 1-based, in characters
    std::string what;
};

// An empty or blank file parses as a document with no root element.
bool ParseXml(std::string_view bytes, XmlFile* file, XmlProblem* problem);
std::string SerializeXml(const XmlFile& file);

// The root element, or a null node when the file holds only blanks.
pugi::xml_node RootElement(const XmlFile& file);

// Whether UTF-8 text can be written into the file without a character
// becoming another one (Windows-1252 gives 0x80-0x9F meanings Latin-1 lacks).
bool Encodable(const XmlFile& file, std::string_view text);

// Whether every name and text of the document can be written back as it came:
// a character reference such as &#8364; in a Latin-1 file cannot.
bool DocumentEncodable(const XmlFile& file);

} // namespace setup
