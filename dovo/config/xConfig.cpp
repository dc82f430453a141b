/*
 * Implements the configuration singleton's lookups. Each one reads its file on first use and
 * caches the result in a member. loadOperatorIndex settles on a current operator that is present
 * in the operator list, falling back to "kv" and then to the first entry, and it makes that
 * operator's folder. saveOperatorIndex writes the current values back. Zone lookups always return
 * some entry, and loginInfo uses them to keep the saved zone id on a listed zone. reset empties
 * every cache, so the next call reads the files again.
 */
#include "dovo/config/xConfig.h"

#include <tinyxml.h>

#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xString.h"
#include "dovo/xText.h"

namespace {
const char* const kZoneFile = "user\\zoneList2.xml";
const char* const kIndexFile = "operator\\index.xml";
}  // namespace

bool ZoneEntry::parse(TiXmlElement* element) {
    if (!element) return false;
    // Set before the reads, so an element without "name" keeps this default. It stays set even
    // when the parse fails afterwards.
    name = GBK_TEXT("未知服务器");
    // getXmlIntAttr takes an int&, so the id goes through a local copy and is stored only after a
    // successful read.
    int value = id;
    if (!getXmlIntAttr(element, "id", value)) return false;
    id = value;
    if (!getXmlAttr(element, "ip", ip) || !getXmlAttr(element, "port", port)) return false;
    getXmlAttr(element, "name", name);
    getXmlAttr(element, "addr", addr);
    return !ip.empty() && !port.empty();
}

xConfig& xConfig::instance() {
    static xConfig config;
    return config;
}

void xConfig::reset() {
    clear();
    zones.clear();
    // A new object has loaded false, so the next rootAddress call reads the file again. Unlike
    // RootAddressCfg::reset, this also drops the statistics server address.
    rootAddressCfg = RootAddressCfg();
    currentOperator.clear();
    currentZone.clear();
    currentResAddr.clear();
}

RootAddressCfg& xConfig::rootAddress() {
    rootAddressCfg.load();
    return rootAddressCfg;
}

std::vector<OperatorEntry>& xConfig::operators() {
    return rootAddress().operators;
}

const OperatorEntry& xConfig::findOperator(const std::string& name) {
    const std::vector<OperatorEntry>& list = operators();
    if (list.empty()) return emptyOperatorEntry;
    // An exact, case-sensitive match comes first, and the first such entry wins. Example: for an
    // unknown name "x", with the current operator "a" listed twice, the later "a" is returned.
    for (const OperatorEntry& e : list)
        if (e.name == name) return e;
    // The current operator (as it stands, without loading the index), then "kv"; the
    // last entry of either name counts.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->name == currentOperator) return *it;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->name == "kv") return *it;
    return emptyOperatorEntry;
}

const OperatorEntry& xConfig::curOperator() {
    return findOperator(curOperatorName());
}

std::string& xConfig::curOperatorName() {
    loadOperatorIndex();
    return currentOperator;
}

std::string& xConfig::curZone() {
    loadOperatorIndex();
    return currentZone;
}

std::string& xConfig::curResAddr() {
    loadOperatorIndex();
    return currentResAddr;
}

void xConfig::loadOperatorIndex() {
    // A non-empty current operator marks the index as read, so later calls return at once. Only
    // reset clears it.
    if (!currentOperator.empty()) return;
    xLogger* log = xLogger::instance();
    log->log(GBK_TEXT("解析operator\\index.xml").c_str());

    xXmlReader reader;
    xInStreamPtr in(xFileSystem::instance().openRead(resPath(kIndexFile)));
    if (!reader.load(in) || !reader.root()) {
        log->log(GBK_TEXT("打开opertor\\index.xml失败").c_str());
    } else {
        TiXmlElement* element = firstChild(reader.root(), "operator");
        if (!element) log->log(GBK_TEXT("获取operator\\index.xml的operator节点失败").c_str());
        getXmlAttr(element, "name", currentOperator);
        getXmlAttr(element, "zone", currentZone);
        getXmlAttr(element, "resAddr", currentResAddr);
    }
    // Names are lowered here and in lowerName below, so the index's spelling matches the list
    // without regard to case. Example: "KV" in the index selects an entry "kv", and the current
    // name then takes the list's spelling.
    toLower(currentOperator);

    const std::vector<OperatorEntry>& list = operators();
    // With no operators installed, the name becomes "kv" and its folder is made, but the resource
    // address stays whatever the index gave.
    if (list.empty()) {
        currentOperator = "kv";
        makeFolders(resPath("operator\\kv"));
        log->log(GBK_TEXT("无默认运营商配置，设为kv").c_str());
        return;
    }
    const OperatorEntry* chosen = nullptr;
    auto lowerName = [](const OperatorEntry& e) {
        std::string n = e.name;
        toLower(n);
        return n;
    };
    for (const OperatorEntry& e : list)
        if (lowerName(e) == currentOperator) { chosen = &e; break; }
    // An unlisted name falls back to an entry named "kv", and failing that to the first entry. So
    // a non-empty list always yields a chosen entry.
    if (!chosen) {
        currentOperator = "kv";
        for (const OperatorEntry& e : list)
            if (lowerName(e) == "kv") { chosen = &e; break; }
    }
    if (!chosen) chosen = &list[0];
    currentOperator = chosen->name;
    if (currentResAddr.empty()) currentResAddr = chosen->resAddr;
    // Operator names in the list are checked folder names (OperatorEntry::parse).
    makeFolders(resPath("operator\\" + currentOperator));
}

bool xConfig::saveOperatorIndex() {
    xLogger* log = xLogger::instance();
    log->log(GBK_TEXT("保存当前运营商信息...").c_str());
    // The new document holds only Config/operator, so any other content of the old index file is
    // not kept.
    xXmlWriter writer;
    if (!writer.create()) {
        log->log(GBK_TEXT("打开index.xml输出流失败").c_str());
        return false;
    }
    TiXmlElement* config = getOrAddChild(writer.document(), "Config");
    if (!config) {
        log->log(GBK_TEXT("index.xml输出失败: Config创建失败").c_str());
        return false;
    }
    TiXmlElement* element = getOrAddChild(config, "operator");
    if (!element) {
        log->log(GBK_TEXT("index.xml输出失败: operator创建失败").c_str());
        return false;
    }
    setXmlAttr(element, "name", currentOperator.c_str());
    setXmlAttr(element, "zone", currentZone.c_str());
    setXmlAttr(element, "resAddr", currentResAddr.c_str());
    // Through a temporary file renamed over the old one; the folder is made first.
    if (!writer.save(resPath(kIndexFile))) {
        log->log(GBK_TEXT("保存index.xml失败").c_str());
        return false;
    }
    log->log(GBK_TEXT("保存当前运营商信息operator\\index.xml成功").c_str());
    return true;
}

std::vector<ZoneEntry>& xConfig::zoneList() {
    if (!zones.empty()) return zones;
    xXmlReader reader;
    if (reader.loadFile(resPath(kZoneFile))) {
        if (TiXmlElement* root = reader.root()) {
            for (TiXmlElement* e = root->FirstChildElement("Zone"); e;
                 e = e->NextSiblingElement("Zone")) {
                ZoneEntry zone;
                if (zone.parse(e)) zones.push_back(zone);
            }
        }
    }
    // The placeholder (id 0, empty ip and port) keeps the list non-empty. This lets findZone
    // always copy its front, and the file is not read again until reset.
    if (zones.empty()) zones.push_back(ZoneEntry());
    return zones;
}

ZoneEntry& xConfig::findZone(int32_t id) {
    // Shared by every miss and overwritten each time, so edits made through the returned reference
    // never reach the list.
    static ZoneEntry defaultZone;
    std::vector<ZoneEntry>& list = zoneList();
    for (ZoneEntry& z : list)
        if (z.id == id) return z;
    defaultZone = list.front();
    return defaultZone;
}

xLoginInfo& xConfig::loginInfo() {
    xLoginInfo* info = getCfgNode("Login");
    if (!info) {
        // Only a node of another type registered as "Login" gets here (the program
        // registers none): hand out a detached record rather than nothing.
        static xLoginInfo detached;
        info = &detached;
    }
    // Example: a saved zoneId of -1 (the default), with listed zones 3 and 5, becomes 3, the first
    // zone's id. A listed id stays as it is.
    info->zoneId = findZone(info->zoneId).id;
    return *info;
}
