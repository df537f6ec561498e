#pragma once
// Text helpers for the XML fragments the text commands carry. They are plain string operations
// on three tag forms built from a tag name: "<tag>", "</tag>" and the empty element "<tag/>";
// there is no parser, no attributes and no escaping.
#include <string>

// prefix followed by "<tag>value</tag>".
std::string XmlElement(const std::string& prefix, const std::string& tag, const std::string& value);

// What lies between the first "<tag>" and the first "</tag>" when both exist in that order;
// "" when the text holds "<tag/>" or the pair is missing.
std::string XmlGetValue(const std::string& text, const std::string& tag);

// Replaces what lies between the first "<tag>" and the first "</tag>" (when both exist in that
// order) by value; otherwise appends "<tag>value</tag>".
void XmlSetValue(std::string& text, const std::string& tag, const std::string& value);

// Takes the first element off the front of text and returns its name (value in value). The
// tag is what lies between the first "<" and the next ">"; a tag ending in "/" is an element
// with an empty value; otherwise the value runs up to the next "</name>". When no complete
// element is found, name and value are empty and text is left as it was.
std::string XmlTakeFirstElement(std::string& text, std::string& name, std::string& value);

// text without the first "<tag/>", or, when there is none, without the span from the first
// "<tag>" through the first "</tag>" after it.
std::string XmlRemoveElement(const std::string& text, const std::string& tag);
