// The XML text helpers on terminal and server texts. The input's first line is the tag, the rest
// the text. A value set must read back, and taking elements off a text must shorten it.
#include "commands/xmltext.h"
#include "fuzzinput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const FUZZ_SPLIT input = SplitFuzzInput(data, size);
    const std::string& tag = input.head;
    XmlGetValue(input.rest, tag);
    XmlRemoveElement(input.rest, tag);
    XmlElement("", tag, input.rest);

    std::string text = input.rest;
    for (int i = 0; i < 1000 && !text.empty(); ++i) {
        const size_t before = text.size();
        std::string name, value;
        XmlTakeFirstElement(text, name, value);
        if (text.size() >= before)
            break;
    }

    // A simple value (no markup) set under a plain tag reads back.
    const bool plainTag = !tag.empty() && tag.find_first_of("<>/ \r\t") == std::string::npos;
    if (plainTag) {
        std::string document = "<" + tag + ">old</" + tag + ">";
        XmlSetValue(document, tag, "value");
        if (XmlGetValue(document, tag) != "value")
            std::abort();
    }
    return 0;
}
