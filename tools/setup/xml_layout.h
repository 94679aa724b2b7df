#pragma once

// Adding and taking out elements in a document that a person laid out: a new
// element gets the line end and indentation of its siblings, and taking one
// out takes its line with it, so adding and then removing gives the bytes back.

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace setup {

// Appends <name> after the last element child of parent, on a line of its own.
pugi::xml_node AppendElementOnOwnLine(pugi::xml_node parent, const char* name);

// Appends <name>text</name> on a line of its own.
pugi::xml_node AppendTextElement(pugi::xml_node parent, const char* name, std::string_view text);

// Removes the element and the blank text before it.
void RemoveElementWithLine(pugi::xml_node element);

// The text of the first child element of that name, blanks at the ends trimmed.
std::string ChildText(pugi::xml_node parent, const char* name);

// Sets the child's text, appending the child when it is missing; false when
// the text was already so.
bool SetChildText(pugi::xml_node parent, const char* name, std::string_view text);

} // namespace setup
