// The configuration singleton: the user configuration, the root address file with its
// operators, the zone list "user\zoneList2.xml", and the current operator, zone and
// resource address kept in "operator\index.xml". Everything loads on first use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dovo/config/RootAddress.h"
#include "dovo/config/xUserConfig.h"

struct ZoneEntry {
    // Needs "id", "ip" and "port"; "name" (default "未知服务器") and "addr" are optional.
    // True when ip and port are not empty.
    bool parse(TiXmlElement* element);

    int32_t id = 0;
    std::string name;
    std::string ip;
    std::string port;
    std::string addr;
};

class xConfig : public xUserConfig {
public:
    static xConfig& instance();

    RootAddressCfg& rootAddress();
    std::vector<OperatorEntry>& operators();
    // The operator of that name; else the current one; else "kv"; else the empty entry.
    const OperatorEntry& findOperator(const std::string& name);
    const OperatorEntry& curOperator();
    std::string& curOperatorName();
    std::string& curZone();
    std::string& curResAddr();
    // Writes the current values to "operator\index.xml" (as they are: nothing is loaded).
    bool saveOperatorIndex();
    std::vector<ZoneEntry>& zoneList();
    // The zone of that id, else a copy of the first zone.
    ZoneEntry& findZone(int32_t id);
    // The login node, its zone id replaced by that of the zone findZone gives for it.
    xLoginInfo& loginInfo();
    // Reads "operator\index.xml" and settles the current operator, while none is set.
    void loadOperatorIndex();

    // Back to the state of a new object (tests use one game folder each).
    void reset();

    std::vector<ZoneEntry> zones;
    RootAddressCfg rootAddressCfg;
    std::string currentOperator;
    std::string currentZone;
    std::string currentResAddr;
};
