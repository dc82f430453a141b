#include "dovo/xXml.h"

#include <cstring>
#include <sstream>

#include "dovo/xString.h"
#include "platform/os.h"
#include "platform/os_replace.h"

xXmlReader::~xXmlReader() { deleteDocument(); }

void xXmlReader::deleteDocument() {
    delete document_;
    document_ = nullptr;
}

bool xXmlReader::load(const xInStreamPtr& stream) { return load(stream.get()); }

bool xXmlReader::load(xInStream* stream) {
    deleteDocument();
    if (!stream || !stream->isOpen() || stream->size == 0) return false;

    // TinyXML steps over a multi-byte character whole, by the length its lead byte
    // announces, even when the text ends inside it; the zeros after the text keep such a
    // step (at most 3 bytes past the end) inside the block and stop it there.
    constexpr size_t kPadding = 8;
    const uint32_t size = stream->size;
    char* text = static_cast<char*>(xMalloc(size_t(size) + kPadding));
    if (!text) return false;
    const uint32_t got = stream->read(text, size);
    std::memset(text + got, 0, size - got + kPadding);

    auto* doc = new TiXmlDocument;
    const char* end = doc->Parse(text);
    // TinyXML returns the end of the text, or null both on an error and when the last
    // node ends the text. A document with an error in it is refused even though TinyXML
    // kept what it parsed before the error: a caller that saved it would lose the rest
    // of the file. Text where parsing stopped early is refused too, and so is text with
    // a NUL byte inside, which TinyXML takes for the end of the text.
    const bool whole = got > 0 && !doc->Error() && (!end || end == text + got) &&
                       !std::memchr(text, '\0', got);
    xFree(text);
    if (!whole) {
        delete doc;
        return false;
    }
    document_ = doc;
    path_ = stream->name;
    return true;
}

bool xXmlReader::loadFile(const std::string& path) {
    path_ = path;
    return load(makeFileStreamInStream(path));
}

TiXmlElement* xXmlReader::root() const {
    return document_ ? document_->FirstChildElement() : nullptr;
}

TiXmlElement* xXmlReader::find(const std::string& elementPath) const {
    if (!document_) return nullptr;
    std::string p = elementPath;
    trim(p);
    normalisePathInPlace(p, false);
    const std::vector<std::string> pieces = split(p, "\\/");
    if (pieces.empty()) return nullptr;
    TiXmlElement* e = document_->FirstChildElement(pieces[0].c_str());
    for (size_t i = 1; e && i < pieces.size(); ++i) e = firstChild(e, pieces[i]);
    return e;
}

// ---- xXmlWriter --------------------------------------------------------------------------

TiXmlDocument* xXmlWriter::create() {
    deleteDocument();
    document_ = new TiXmlDocument;
    document_->InsertEndChild(TiXmlDeclaration("1.0", "gb2312", ""));
    return document_;
}

TiXmlDocument* xXmlWriter::openOrCreate(const std::string& path) {
    if (!loadFile(path)) create();
    path_ = path;
    return document_;
}

bool xXmlWriter::save(const std::string& path) {
    if (!document_) return false;
    if (!path.empty()) path_ = path;
    if (path_.empty()) return false;
    makeFolders(folderOf(path_));

    // The same path limit as the file streams; the temporary beside the file has a
    // short name of its own, so any path that can be written can be saved.
    if (path_.size() > 259) return false;
    TiXmlPrinter printer;
    document_->Accept(&printer);
    return plat::replaceFile(path_, printer.CStr(), printer.Size()) == plat::ReplaceResult::ok;
}

// ---- helpers -------------------------------------------------------------------------------

TiXmlElement* firstChild(TiXmlNode* node, const std::string& name) {
    return node ? node->FirstChildElement(name.c_str()) : nullptr;
}

TiXmlElement* getOrAddChild(TiXmlNode* node, const std::string& name) {
    if (!node) return nullptr;
    if (TiXmlElement* e = firstChild(node, name)) return e;
    TiXmlNode* added = node->InsertEndChild(TiXmlElement(name.c_str()));
    return added ? added->ToElement() : nullptr;
}

TiXmlElement* findChildByAttr(TiXmlNode* node, const std::string& childName,
                              const std::string& attrName, const std::string& value) {
    if (!node) return nullptr;
    for (TiXmlElement* e = node->FirstChildElement(childName.c_str()); e;
         e = e->NextSiblingElement(childName.c_str())) {
        const char* v = e->Attribute(attrName.c_str());
        if (v && value == v) return e;
    }
    return nullptr;
}

bool getXmlAttr(const TiXmlElement* element, const std::string& name, std::string& out) {
    if (!element) return false;
    const char* v = element->Attribute(name.c_str());
    if (!v) return false;
    out = v;
    return true;
}

bool getXmlBoolAttr(const TiXmlElement* element, const std::string& name, bool& out) {
    std::string text;
    if (!getXmlAttr(element, name, text)) return false;
    std::istringstream in(text);
    bool value = false;
    if (in >> std::boolalpha >> value) out = value;
    return true;
}

TiXmlElement* setXmlAttr(TiXmlElement* element, const std::string& name, const char* value) {
    if (element) element->SetAttribute(name.c_str(), value ? value : "");
    return element;
}
