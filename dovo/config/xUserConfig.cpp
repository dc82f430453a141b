/*
 * Implements the user configuration. Nodes are created and registered on demand, and each one
 * reads its element from the file when it is registered; save writes them all back. The file is
 * read once, when the first node is registered. clear drops the nodes and the document, so the
 * next registration reads the file again. notifyChanges reports nodes whose modified flag is set,
 * separately from saving.
 */
#include "dovo/config/xUserConfig.h"

#include <sstream>
#include <tinyxml.h>

#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xText.h"
#include "dovo/xString.h"
#include "platform/os.h"

bool getXmlIntAttr(TiXmlElement* element, const char* name, int& value) {
    std::string text;
    if (!getXmlAttr(element, name, text)) return false;
    std::istringstream in(text);
    in >> std::boolalpha;
    int v = 0;
    // Extraction stops at the first non-digit, so "12abc" gives 12. Text with no leading number,
    // or with a number outside int range, fails and leaves value untouched, while the call still
    // returns true.
    if (in >> v) value = v;
    return true;
}

void setXmlIntAttr(TiXmlElement* element, const char* name, int value) {
    setXmlAttr(element, name, toString(value).c_str());
}

void setXmlBoolAttr(TiXmlElement* element, const char* name, bool value) {
    setXmlAttr(element, name, boolToString(value).c_str());
}

// ---- xLoginInfo ---------------------------------------------------------------------------

void xLoginInfo::read(TiXmlElement* element) {
    TiXmlElement* acc = firstChild(element, "Acc");
    // A missing Acc child or zoneId attribute keeps the current zoneId, which is -1 on a new
    // record.
    int id = zoneId;
    if (getXmlIntAttr(acc, "zoneId", id)) zoneId = id;
    getXmlAttr(acc, "name", name);
    getXmlAttr(acc, "addr", addr);
    getXmlBoolAttr(acc, "save", save);
    getXmlAttr(acc, "oper", oper);
}

void xLoginInfo::write(TiXmlElement* element) {
    // getOrAddChild reuses an existing Acc, so repeated saves update one element instead of adding
    // more.
    TiXmlElement* acc = getOrAddChild(element, "Acc");
    if (!acc) return;
    setXmlIntAttr(acc, "zoneId", zoneId);
    setXmlAttr(acc, "name", name.c_str());
    setXmlAttr(acc, "oper", oper.c_str());
    setXmlAttr(acc, "addr", addr.c_str());
    setXmlBoolAttr(acc, "save", save);
}

// ---- xUserConfig --------------------------------------------------------------------------

xUserConfig::xUserConfig() : fileName("user\\userConfig.xml") {}

xUserConfig::~xUserConfig() {
    xUserConfig::clear();
}

void xUserConfig::clear() {
    // The registry owns its nodes. The marker entry holds null, which delete ignores.
    for (auto& [name, entry] : nodes) delete entry.first;
    nodes.clear();
    document.clear();
}

void xUserConfig::notifyChanges() {
    for (auto& [name, entry] : nodes) {
        if (entry.first && entry.first->modified) {
            // The flag is cleared before firing, so a listener that modifies the node again leaves
            // it flagged for the next call.
            entry.first->modified = false;
            changeEvent.fire(entry.first);
        }
    }
}

xUserConfig::NodeEntry xUserConfig::findNode(const std::string& name) const {
    auto it = nodes.find(name);
    return it == nodes.end() ? NodeEntry(nullptr, false) : it->second;
}

void xUserConfig::ensureLoaded() {
    if (!nodes.empty()) return;
    xInStreamPtr in(xFileSystem::instance().openRead(resPath(fileName)));
    document.load(in);
    // The marker entry: the file is read once, whether it loaded or not.
    nodes[""] = NodeEntry(nullptr, true);
}

bool xUserConfig::addNode(xUserCfgNode* node) {
    if (!node) return false;
    std::string name = node->nodeName();
    // The duplicate check comes before loading, so a refused node never triggers the file read.
    if (nodes.count(name)) return false;
    ensureLoaded();
    if (TiXmlElement* root = document.root())
        if (TiXmlElement* element = firstChild(root, name)) node->read(element);
    // Without a matching element the node keeps its defaults, and it is registered either way.
    nodes[name] = NodeEntry(node, true);
    return true;
}

xLoginInfo* xUserConfig::getCfgNode(const std::string& name) {
    // A new node is always a login record. For a name other than "Login", it is filed under
    // "Login" and the checks below return null.
    if (!findNode(name).second) {
        xLoginInfo* node = new xLoginInfo;
        if (!addNode(node)) {
            delete node;
            return nullptr;
        }
    }
    xUserCfgNode* node = findNode(name).first;
    if (!node || node->nodeName() != name) return nullptr;
    return dynamic_cast<xLoginInfo*>(node);
}

bool xUserConfig::save(TiXmlElement* parent) {
    bool own = parent == nullptr;
    std::string full;
    if (own) {
        full = resPath(fileName);
        // A fresh load keeps what other programs wrote into the file since the first one.
        if (!document.loadFile(full)) {
            // A file that is there but does not parse is kept beside the new one (an
            // older copy is replaced), so the rest of the player's settings can still
            // be recovered; when it cannot be kept, it is not overwritten either.
            if (plat::isRegularFile(full)) {
                const std::string bad = full + ".bad";
                if (!plat::copyFile(full, bad)) {
                    xLogger::instance()->log(
                        GBK_FORMAT("用户配置文件【%s】无法解析，也无法备份，不保存"),
                        full.c_str());
                    return false;
                }
                xLogger::instance()->log(
                    GBK_FORMAT("用户配置文件【%s】无法解析，已备份为【%s】"), full.c_str(),
                    bad.c_str());
            }
            // Reached for a missing file as well as an unparsable one. In both cases the nodes are
            // written into an empty document.
            document.create();
        }
        if (document.document()) parent = getOrAddChild(document.document(), "Config");
    }
    if (!parent) return false;
    // Map order puts the nodes in name order. The marker entry, which has no node, is skipped.
    for (auto& [name, entry] : nodes) {
        if (!entry.first) continue;
        if (TiXmlElement* element = getOrAddChild(parent, entry.first->nodeName()))
            entry.first->write(element);
    }
    // The holder writes a temporary file and renames it over the old one.
    if (own) return document.save(full);
    return true;
}
