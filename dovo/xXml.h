// Holders of one TinyXML document and the file it belongs to, with lookups by element
// paths such as "Config\const", and free helpers on elements. New documents carry the
// declaration version "1.0", encoding "gb2312" (their text is code page 936).
#pragma once
#include <string>

#include <tinyxml.h>

#include "dovo/xCore.h"
#include "dovo/xStream.h"

class xXmlReader {
public:
    xXmlReader() = default;
    virtual ~xXmlReader();
    xXmlReader(const xXmlReader&) = delete;
    xXmlReader& operator=(const xXmlReader&) = delete;

    // Parses the stream from its current position to its end. A stream that is null,
    // closed or empty, text TinyXML reports an error in, and text it stops parsing
    // before the end all fail and leave no document. On success the path becomes the
    // stream's name.
    bool load(const xInStreamPtr& stream);
    bool load(xInStream* stream);
    // Stores the path, then loads the file (a program path).
    bool loadFile(const std::string& path);

    // The document's first element, null without a document.
    TiXmlElement* root() const;
    // The element at a backslash (or '/') path whose first piece names the root
    // element; blanks around the path and empty pieces are ignored. Null when a step is
    // missing or there is no document.
    TiXmlElement* find(const std::string& elementPath) const;

    TiXmlDocument* document() const { return document_; }
    const std::string& path() const { return path_; }

protected:
    void deleteDocument();

    TiXmlDocument* document_ = nullptr;
    std::string path_;
};

class xXmlWriter : public xXmlReader {
public:
    // A new document holding only the declaration; the path stays.
    TiXmlDocument* create();
    // The file's document, or a new one as create() makes when it cannot be loaded;
    // the path is kept for a later save either way.
    TiXmlDocument* openOrCreate(const std::string& path);
    // Writes the document to the path (a non-empty argument replaces the stored one),
    // creating missing folders. The text goes to a temporary file beside the target
    // which is then renamed over it, so an existing file is never left half written.
    bool save(const std::string& path = std::string());
    // Deletes the document.
    void clear() { deleteDocument(); }
};

// ---- helpers on elements ----------------------------------------------------------------
TiXmlElement* firstChild(TiXmlNode* node, const std::string& name);
// The first child element of that name, appended (empty) when there is none.
TiXmlElement* getOrAddChild(TiXmlNode* node, const std::string& name);
// The first child element of that name whose attribute equals value exactly.
TiXmlElement* findChildByAttr(TiXmlNode* node, const std::string& childName,
                              const std::string& attrName, const std::string& value);
bool getXmlAttr(const TiXmlElement* element, const std::string& name, std::string& out);
// True whenever the attribute exists; out changes only when it reads "true" or "false".
bool getXmlBoolAttr(const TiXmlElement* element, const std::string& name, bool& out);
// Sets or replaces the attribute (a null value counts as empty); returns the element.
TiXmlElement* setXmlAttr(TiXmlElement* element, const std::string& name, const char* value);
