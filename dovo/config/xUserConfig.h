// The user configuration "user\userConfig.xml": an XML document and a registry of typed
// nodes, each reading and writing its own element under the document element "Config".
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "dovo/xEvent.h"
#include "dovo/xXml.h"

class xUserCfgNode {
public:
    virtual ~xUserCfgNode() = default;
    virtual void read(TiXmlElement* element) = 0;
    virtual void write(TiXmlElement* element) = 0;
    virtual std::string nodeName() const = 0;

    bool modified = false;
};

// The last valid login: element "Login" holding "Acc" with zoneId, name, oper, addr, save.
class xLoginInfo : public xUserCfgNode {
public:
    void read(TiXmlElement* element) override;
    void write(TiXmlElement* element) override;
    std::string nodeName() const override { return "Login"; }

    int32_t zoneId = -1;
    std::string name;
    std::string oper;
    std::string addr;
    bool save = true;
};

class xUserConfig {
public:
    typedef std::pair<xUserCfgNode*, bool> NodeEntry;

    xUserConfig();
    virtual ~xUserConfig();
    xUserConfig(const xUserConfig&) = delete;
    xUserConfig& operator=(const xUserConfig&) = delete;

    // Deletes every node and drops the document; the next node asked for reloads the file.
    virtual void clear();
    // Fires changeEvent for every modified node (and clears its flag), in name order.
    virtual void notifyChanges();
    // Writes every node under parent; with a null parent, under "Config" of a fresh load
    // of the file (or a new document), which is then saved. False when there is no
    // parent, or when the file could not be written.
    virtual bool save(TiXmlElement* parent = nullptr);

    // The login node registered under name (created on first use), or null.
    xLoginInfo* getCfgNode(const std::string& name);
    NodeEntry findNode(const std::string& name) const;
    // Registers the node (taking it over) and reads it from the file; false for a null
    // node or a name registered already (the caller keeps the node then).
    bool addNode(xUserCfgNode* node);
    // Reads the file once, while nothing is registered.
    void ensureLoaded();

    xEventHandler1Args<void, xUserCfgNode*> changeEvent;
    xXmlWriter document;
    std::map<std::string, NodeEntry> nodes;
    std::string fileName;
};

// Attribute helpers of the configuration files.
// Reads the attribute as an integer; false for a null element or a missing attribute,
// true otherwise (value unchanged when the text holds no number).
bool getXmlIntAttr(TiXmlElement* element, const char* name, int& value);
void setXmlIntAttr(TiXmlElement* element, const char* name, int value);
void setXmlBoolAttr(TiXmlElement* element, const char* name, bool value);
