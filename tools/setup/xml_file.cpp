#include "tools/setup/xml_file.h"

#include "platform/text.h"

#include <sstream>

namespace setup {

namespace {

// Fragment mode keeps the blanks between the declaration, comments and the
// root element; without end-of-line or attribute-blank conversion the text
// nodes keep CR LF and tabs as they are.
constexpr unsigned kParseOptions = (pugi::parse_full | pugi::parse_ws_pcdata | pugi::parse_fragment) &
                                   ~pugi::parse_eol & ~pugi::parse_wconv_attribute;
constexpr unsigned kSaveOptions = pugi::format_raw | pugi::format_no_declaration;

bool IsLatin1Name(std::string_view name) {
    for (std::string_view known :
         {"windows-1252", "cp1252", "iso-8859-1", "latin1", "latin-1", "iso_8859-1"}) {
        if (platform::EqualsIgnoringAsciiCase(name, known)) {
            return true;
        }
    }
    return false;
}

bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// pugixml counts its offset in the UTF-8 text it parsed.
void PlaceOffset(std::string_view text, std::size_t offset, XmlProblem* problem) {
    problem->line = 1;
    problem->column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++problem->line;
            problem->column = 1;
        } else if ((byte & 0xC0) != 0x80 && byte != '\r') {
            ++problem->column;
        }
    }
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, std::size_t size) override {
        text_.append(static_cast<const char*>(data), size);
    }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

} // namespace

bool ParseXml(std::string_view bytes, XmlFile* file, XmlProblem* problem) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    file->byteOrderMark =
        (bytes.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) ||
        (bytes.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)));

    // A first reading finds the declaration; a Latin-1 family name there
    // decides how the bytes are read for good.
    pugi::xml_document first;
    pugi::xml_parse_result result =
        first.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
    pugi::xml_encoding encoding = result.encoding;
    file->declaredEncoding.clear();
    for (pugi::xml_node node : first.children()) {
        if (node.type() == pugi::node_declaration) {
            file->declaredEncoding = node.attribute("encoding").value();
        }
    }
    if (IsLatin1Name(file->declaredEncoding)) {
        encoding = pugi::encoding_latin1;
    }
    // The library's own guess of Latin-1 from the declaration has no BOM to keep.
    if (encoding == pugi::encoding_latin1) {
        file->byteOrderMark = false;
    }

    file->encoding = encoding;
    // Bytes of "/>" mean the same in UTF-8 and Latin-1; wider encodings keep the library's form.
    file->selfClosingTags = (encoding != pugi::encoding_utf8 && encoding != pugi::encoding_latin1) ||
                            bytes.find("/>") != std::string_view::npos;
    result = file->document.load_buffer(bytes.data(), bytes.size(), kParseOptions, encoding);
    if (!result) {
        if (encoding == pugi::encoding_latin1) {
            PlaceOffset(Latin1ToUtf8(bytes), static_cast<std::size_t>(result.offset), problem);
        } else if (encoding == pugi::encoding_utf8) {
            PlaceOffset(bytes, static_cast<std::size_t>(result.offset), problem);
        } else {
            // UTF-16 and UTF-32: the offset counts characters of a text the library keeps to itself.
            problem->line = 0;
            problem->column = 0;
        }
        problem->what = result.description();
        return false;
    }

    // Fragment mode accepts what a document may not hold at its top.
    std::size_t elements = 0;
    for (pugi::xml_node node : file->document.children()) {
        if (node.type() == pugi::node_element) {
            ++elements;
        } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
                   !IsBlank(node.value())) {
            *problem = XmlProblem{0, 0, "text outside the root element"};
            return false;
        }
    }
    if (elements > 1) {
        *problem = XmlProblem{0, 0, "more than one root element"};
        return false;
    }
    return true;
}

std::string SerializeXml(const XmlFile& file) {
    StringWriter writer;
    const unsigned flags = kSaveOptions | (file.byteOrderMark ? pugi::format_write_bom : 0u) |
                           (file.selfClosingTags ? 0u : pugi::format_no_empty_element_tags);
    file.document.save(writer, "", flags, file.encoding);
    return writer.Take();
}

pugi::xml_node RootElement(const XmlFile& file) {
    for (pugi::xml_node node : file.document.children()) {
        if (node.type() == pugi::node_element) {
            return node;
        }
    }
    return {};
}

bool Encodable(const XmlFile& file, std::string_view text) {
    if (file.encoding != pugi::encoding_latin1) {
        return true;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            continue;
        }
        // Two-byte sequences C2 A0 .. C3 BF are U+00A0 .. U+00FF.
        if (i + 1 < text.size() &&
            (byte == 0xC3 || (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0xA0))) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

namespace {

// Up to U+00FF: what was read as a byte goes back as the same byte, 0x80-0x9F too.
bool FitsLatin1(std::string_view text) {
    // In UTF-8 only lead bytes C4 and above start characters beyond U+00FF.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0xC4) {
            return false;
        }
    }
    return true;
}

bool NodeFitsLatin1(pugi::xml_node node) {
    if (!FitsLatin1(node.name()) || !FitsLatin1(node.value())) {
        return false;
    }
    for (pugi::xml_attribute attribute : node.attributes()) {
        if (!FitsLatin1(attribute.name()) || !FitsLatin1(attribute.value())) {
            return false;
        }
    }
    for (pugi::xml_node child : node.children()) {
        if (!NodeFitsLatin1(child)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool DocumentEncodable(const XmlFile& file) {
    return file.encoding != pugi::encoding_latin1 || NodeFitsLatin1(file.document);
}

} // namespace setup
