// XML holders on arbitrary bytes: loading, path lookups and the element helpers must
// never crash, whatever the text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dovo/xXml.h"

// Inputs over 1 MiB are skipped. An empty input still goes through load, as a zero-length stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    auto* stream = new xMemoryInStream(uint32_t(size), true);
    if (size) std::memcpy(const_cast<uint8_t*>(stream->begin()), data, size);
    stream->name = "fuzz.xml";
    xXmlReader reader;
    if (!reader.load(xInStreamPtr(stream))) return 0;
    TiXmlElement* root = reader.root();
    // The lookups cover both separators, three levels and a bare separator. Their results are
    // dropped, so only the search itself is exercised.
    for (const char* path : {"Config\\const", "Config/zone", "a\\b\\c", "\\"}) reader.find(path);
    if (root) {
        std::string text;
        bool flag = false;
        getXmlAttr(root, "name", text);
        getXmlBoolAttr(root, "flag", flag);
        findChildByAttr(root, "zone", "id", "1");
        // The writing helpers run after the reads, so the printer walks a changed tree. Attribute
        // x gets whatever text the name lookup left, possibly empty.
        getOrAddChild(root, "added");
        setXmlAttr(root, "x", text.c_str());
    }
    // Printing runs even when there is no root element.
    TiXmlPrinter printer;
    reader.document()->Accept(&printer);
    return 0;
}
