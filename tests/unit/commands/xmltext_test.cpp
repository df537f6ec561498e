/*
 * Table-driven checks of the small XML text helpers: reading the value of the first pair of a tag,
 * replacing or appending a value, appending an element after a prefix, taking the first element
 * off the front of a string, and removing one element. The case tables pin down the edges: empty
 * elements written as <a/>, a closing tag before its opening one, tag names sharing a prefix,
 * unclosed tags and repeated pairs. Each helper is tested on its own. XmlSetValue and
 * XmlTakeFirstElement rewrite the string they are given, so those tests work on a copy of each
 * row's text.
 */
#include "commands/xmltext.h"

#include <gtest/gtest.h>

namespace {

// One row: the input text, the tag, and the expected result. The XmlRemoveElement test reuses it,
// and there the expected result is the text left after removal.
struct GetCase {
    const char* text;
    const char* tag;
    const char* expected;
};

TEST(XmlGetValue, Cases)
{
    // The rows show that the match is on the whole tag name ("<ab>" is not "a"), that a
    // self-closing <a/> found first counts as an empty value, and that the result is the raw text
    // between the tags.
    const GetCase cases[] = {
        {"<a>x</a>", "a", "x"},
        {"<b>1</b><a>hello world</a>", "a", "hello world"},
        {"<a></a>", "a", ""},
        {"<a/><a>x</a>", "a", ""},           // the empty element wins
        {"</a><a>x</a>", "a", ""},           // closing tag first
        {"<a>x", "a", ""},                   // no closing tag
        {"x</a>", "a", ""},                  // no opening tag
        {"<ab>x</ab>", "a", ""},             // another tag sharing a prefix
        {"<a>1</a><a>2</a>", "a", "1"},      // first pair
        {"<a><b>2</b></a>", "a", "<b>2</b>"},// nested text is returned as it is
        {"", "a", ""},
    };
    // The text and tag are streamed into the failure message so a failing row can be identified.
    for (const GetCase& c : cases)
        EXPECT_EQ(XmlGetValue(c.text, c.tag), c.expected) << c.text << " / " << c.tag;
}

struct SetCase {
    const char* text;
    const char* tag;
    const char* value;
    const char* expected;
};

TEST(XmlSetValue, Cases)
{
    // A tag with no usable pair gets "<tag>value</tag>" appended at the end. An existing pair has
    // its content replaced whatever the new length. Only the first of repeated pairs changes.
    // Unlike XmlGetValue, which reads <a/> as an empty value, XmlSetValue leaves <a/> alone and
    // appends a new pair.
    const SetCase cases[] = {
        {"<a>x</a>", "b", "1", "<a>x</a><b>1</b>"},
        {"<a>x</a>", "a", "long value", "<a>long value</a>"},
        {"<a>x</a><b>y</b>", "b", "", "<a>x</a><b></b>"},
        {"", "a", "1", "<a>1</a>"},
        {"</a><a>x</a>", "a", "1", "</a><a>x</a><a>1</a>"},   // pair out of order: appended
        {"<a/>", "a", "1", "<a/><a>1</a>"},
        {"<a>1</a><a>2</a>", "a", "9", "<a>9</a><a>2</a>"},
    };
    for (const SetCase& c : cases) {
        // The row's text is copied into a std::string because XmlSetValue edits its argument.
        std::string text = c.text;
        XmlSetValue(text, c.tag, c.value);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.tag;
    }
}

TEST(XmlElement, PrefixAndElement)
{
    // The element is appended after the prefix, and the prefix is left unchanged.
    EXPECT_EQ(XmlElement("", "a", "1"), "<a>1</a>");
    EXPECT_EQ(XmlElement("<x>0</x>", "battery_id", "B12"), "<x>0</x><battery_id>B12</battery_id>");
}

// The expected name and value for the output parameters, and the text that should remain.
struct TakeCase {
    const char* text;
    const char* name;
    const char* value;
    const char* rest;
};

TEST(XmlTakeFirstElement, Cases)
{
    // Text before the first element is dropped together with the element. Nested content comes
    // back unparsed. When no complete element exists, nothing is taken and the text stays as it
    // was.
    const TakeCase cases[] = {
        {"<a>1</a><b>2</b>", "a", "1", "<b>2</b>"},
        {"junk<a>1</a>tail", "a", "1", "tail"},
        {"<a/><b>2</b>", "a", "", "<b>2</b>"},
        {"<a>1<b>2</b></a>x", "a", "1<b>2</b>", "x"},
        {"<a>1", "", "", "<a>1"},           // no closing tag: nothing taken
        {"no tags", "", "", "no tags"},
        {"<a", "", "", "<a"},
        {"", "", "", ""},
    };
    for (const TakeCase& c : cases) {
        std::string text = c.text;
        // Seeding the outputs with "stale" checks that a take that finds nothing clears both,
        // rather than leaving the old values.
        std::string name = "stale";
        std::string value = "stale";
        const std::string returned = XmlTakeFirstElement(text, name, value);
        EXPECT_EQ(returned, c.name) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(XmlTakeFirstElement, WalksAllElements)
{
    std::string text = "<pack_mark>1</pack_mark><offset>0</offset><data/><size>3</size>";
    std::string name;
    std::string value;
    std::vector<std::pair<std::string, std::string>> seen;
    // The loop ends when the returned name is empty. With this text it takes four elements,
    // including the empty <data/>, and leaves the string empty.
    while (!XmlTakeFirstElement(text, name, value).empty())
        seen.emplace_back(name, value);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pack_mark", "1"}, {"offset", "0"}, {"data", ""}, {"size", "3"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(text, "");
}

TEST(XmlRemoveElement, Cases)
{
    // The third field here is the text left after removal. Only the first occurrence goes, and the
    // text around it ("x", "y") is kept.
    const GetCase cases[] = {
        {"<a>1</a><b>2</b>", "a", "<b>2</b>"},
        {"<b>2</b><a/><a>1</a>", "a", "<b>2</b><a>1</a>"},   // the empty element goes first
        {"x<a>1</a>y<a>2</a>", "a", "xy<a>2</a>"},
        {"<a>1", "a", "<a>1"},
        {"<b>2</b>", "a", "<b>2</b>"},
    };
    for (const GetCase& c : cases)
        EXPECT_EQ(XmlRemoveElement(c.text, c.tag), c.expected) << c.text;
}

} // namespace
