/*
 * Edits pugixml trees while keeping a hand-written layout, treating blank text nodes between
 * elements as a line break plus indentation. These nodes are created or removed together with the
 * element they come before. AppendElementOnOwnLine takes the line end from blank text up the tree
 * and the indentation from the last element sibling or from the parent's own indent, then puts a
 * blank text node right before the new element. RemoveElementWithLine takes out that same node.
 * ChildText and SetChildText read and write one named child's text on top of this.
 */
#include "tools/setup/xml_layout.h"

namespace setup {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// True only for a pcdata node made wholly of spaces, tabs, CR and LF; an empty text node also
// counts.
bool IsBlankText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata &&
           std::string_view(node.value()).find_first_not_of(kBlanks) == std::string_view::npos;
}

// Blank text holding no newline, such as a lone space, is passed over, and a CRLF anywhere in the
// text wins over a bare LF.
std::string_view LineEnd(pugi::xml_node node) {
    // The document's own choice, seen in any blank text up the tree.
    for (pugi::xml_node at = node; at; at = at.parent()) {
        for (pugi::xml_node child : at.children()) {
            if (IsBlankText(child)) {
                const std::string_view text = child.value();
                if (text.find("\r\n") != std::string_view::npos) {
                    return "\r\n";
                }
                if (text.find('\n') != std::string_view::npos) {
                    return "\n";
                }
            }
        }
    }
    return "\n";
}

// The blanks after the last line end of the text before node, or nothing.
std::string IndentBefore(pugi::xml_node node) {
    const pugi::xml_node before = node.previous_sibling();
    if (!before || !IsBlankText(before)) {
        return {};
    }
    const std::string_view text = before.value();
    const std::size_t newline = text.rfind('\n');
    // Example: "\n    " gives "    "; text with no newline, such as "  ", is returned whole.
    return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
}

// Skips trailing text, comments and other non-element nodes; returns a null node when there is no
// element child.
pugi::xml_node LastElementChild(pugi::xml_node parent) {
    for (pugi::xml_node child = parent.last_child(); child; child = child.previous_sibling()) {
        if (child.type() == pugi::node_element) {
            return child;
        }
    }
    return {};
}

} // namespace

pugi::xml_node AppendElementOnOwnLine(pugi::xml_node parent, const char* name) {
    const std::string_view lineEnd = LineEnd(parent);
    const std::string parentIndent = IndentBefore(parent);
    const pugi::xml_node last = LastElementChild(parent);

    std::string indent;
    if (last) {
        indent = IndentBefore(last);
    } else {
        // One step deeper than the parent, in the step the document uses elsewhere.
        std::string step = "  ";
        // The step is what the parent's indent adds to its own parent's: a parent at two tabs
        // under one at one tab gives one tab. When the prefix does not match, or the grandparent
        // is the document node, the two-space default stays.
        if (pugi::xml_node grand = parent.parent(); grand && grand.type() == pugi::node_element) {
            const std::string outer = IndentBefore(grand);
            if (parentIndent.size() > outer.size() && parentIndent.compare(0, outer.size(), outer) == 0) {
                step = parentIndent.substr(outer.size());
            }
        }
        indent = parentIndent + step;
    }

    pugi::xml_node element;
    if (last) {
        // The blank text that followed the last element, usually the closing tag's line, stays
        // after the new element, so the closing tag keeps its place.
        element = parent.insert_child_after(name, last);
    } else if (pugi::xml_node first = parent.first_child();
               first && IsBlankText(first) && !first.next_sibling()) {
        // <parent>LINE-END</parent>: the new line goes before the closing blanks.
        element = parent.insert_child_before(name, first);
    } else if (!parent.first_child()) {
        element = parent.append_child(name);
        // An empty parent has no line for its closing tag, so line end plus the parent's indent is
        // added after the element. Example: an empty <a/> indented two spaces becomes <a>, a new
        // line with four spaces and <name/>, then a new line with two spaces and </a>.
        parent.append_child(pugi::node_pcdata).set_value((std::string(lineEnd) + parentIndent).c_str());
    } else {
        element = parent.append_child(name);
    }
    // Runs after every insertion branch, so the blank text always sits directly before the
    // element, where RemoveElementWithLine looks for it.
    parent.insert_child_before(pugi::node_pcdata, element).set_value((std::string(lineEnd) + indent).c_str());
    return element;
}

pugi::xml_node AppendTextElement(pugi::xml_node parent, const char* name, std::string_view text) {
    pugi::xml_node element = AppendElementOnOwnLine(parent, name);
    element.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
    return element;
}

// Only the blank text before the element goes; the text after it stays, so the next sibling or
// closing tag keeps its line.
void RemoveElementWithLine(pugi::xml_node element) {
    pugi::xml_node parent = element.parent();
    if (pugi::xml_node before = element.previous_sibling(); before && IsBlankText(before)) {
        parent.remove_child(before);
    }
    parent.remove_child(element);
}

// A missing child yields an empty string; "  42\n" yields "42".
std::string ChildText(pugi::xml_node parent, const char* name) {
    const std::string_view text = parent.child(name).child_value();
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

bool SetChildText(pugi::xml_node parent, const char* name, std::string_view text) {
    pugi::xml_node child = parent.child(name);
    if (!child) {
        AppendTextElement(parent, name, text);
        return true;
    }
    // Compares against the untrimmed text, so "  on " differs from "on" and gets overwritten.
    if (std::string_view(child.child_value()) == text) {
        return false;
    }
    child.text().set(std::string(text).c_str());
    return true;
}

} // namespace setup
