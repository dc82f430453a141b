// The root address file "bin\rootAddress.xml": addresses of the launcher's configuration
// and updater files, the statistics server, and the operators with their pages.
#pragma once
#include <string>
#include <vector>

class TiXmlElement;

// Resource base address of an operator whose "resAddr" is empty or missing: the
// download server of the game's resources, where a resource is fetched as this address
// followed by its name (so it ends with '/'). Every operator of a real root address file
// names its own; this one lies in the reserved ".example" domain, so a file without
// addresses makes downloads fail visibly instead of reaching somebody else's server.
extern const char* const defaultResBaseAddress;  // "http://res.brennic.example/res/"

struct OperatorEntry {
    // Reads the element's attributes, with defaults for the optional ones, and records
    // what it did in report. False (and valid false) for a null element, a missing name,
    // title or loginPage, or a name that cannot be an operator folder name.
    bool parse(TiXmlElement* element);

    std::string name;
    std::string title;
    std::string resAddr;
    std::string loginPage;
    std::string regPage;
    std::string waitPage;
    std::string advOper;
    std::string adv;
    std::string advOther;
    std::string shortcut;
    std::string setup_ms;
    std::string setup_cmpl;
    std::string folderPath;
    std::string report;
    bool valid = false;
};

// The operator record returned when no operator matches.
extern const OperatorEntry emptyOperatorEntry;

// The configuration singleton's reader: keeps the operators installed here (those with
// a folder under "operator", or all when "bin\preUpd.xml" says inner="true").
struct RootAddressCfg {
    void load();
    // Forgets what was loaded (not the statistics server), so the next access reloads.
    void reset();

    std::string constAddr;
    std::string updaterAddr;
    std::string installServerIp;
    std::string installServerPort;
    std::vector<OperatorEntry> operators;
    bool preUpdInner = false;
    bool loaded = false;
};

// The install report's strict reader: every value required, duplicates refused, and a
// textual report of what was read.
class RootCfgLoader {
public:
    static RootCfgLoader& instance();
    RootCfgLoader();

    bool load();
    // Each loads first.
    const std::vector<OperatorEntry>& operators();
    const std::string& installServerIp();
    const std::string& installServerPort();
    const OperatorEntry* findOperatorByName(const std::string& name);
    // The same lookup without loading.
    const OperatorEntry* findOperator(const std::string& name) const;
    // Back to the unloaded state, with the path of the present game folder (tests).
    void reset();

    std::string path;
    std::string constAddr;
    std::string updaterAddr;
    std::string installServerIp_;
    std::string installServerPort_;
    std::vector<OperatorEntry> operators_;
    std::string report;
    bool loaded = false;
    bool ok = false;
};
