/*
 * Reads the game's operators from the root address file in two ways. OperatorEntry::parse fills
 * one entry from an operator element: the name, title and loginPage attributes are required, the
 * others take defaults, and each step adds to a text report. RootAddressCfg::load reads the const
 * and updater addresses through the file-access service and keeps only operators installed as
 * folders under "operator", or all of them when preUpd.xml marks an inner pre-update.
 * RootCfgLoader::load reads the same file from its own path, requires four attributes, refuses
 * duplicate operator names and gathers the reports; its getters load on first use.
 */
#include "dovo/config/RootAddress.h"

#include <set>
#include <tinyxml.h>

#include "dovo/xSafeName.h"
#include "dovo/xArchive.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xString.h"
#include "dovo/xText.h"
#include "dovo/xXml.h"

// A download server of the game's resources; operators name their own in "resAddr".
const char* const defaultResBaseAddress = "http://res.brennic.example/res/";

const OperatorEntry emptyOperatorEntry;

namespace {

const char* const kRootFile = "bin\\rootAddress.xml";
const char* const kPreUpdFile = "bin\\preUpd.xml";

// The attribute, trimmed when asked; false when it is missing.
bool readAttr(TiXmlElement* e, const char* name, std::string& out, bool trimmed) {
    // The output is cleared first, so a missing attribute leaves it empty instead of holding an
    // earlier value; orDefault and the required checks rely on this.
    out.clear();
    if (!getXmlAttr(e, name, out)) return false;
    if (trimmed) trim(out, true, true);
    return true;
}

// Loads a file of the game folder through the file-access service (disk or package).
bool loadResXml(xXmlReader& reader, const std::string& relative) {
    xInStreamPtr in(xFileSystem::instance().openRead(resPath(relative)));
    return reader.load(in);
}

}  // namespace

// ---- OperatorEntry --------------------------------------------------------------------------

bool OperatorEntry::parse(TiXmlElement* element) {
    *this = OperatorEntry();
    // The entry was reset above, so on every refusal valid stays false and the fields not yet read
    // stay empty.
    if (!element) {
        report = GBK_TEXT("Operator配置节点为空");
        return false;
    }
    if (!readAttr(element, "name", name, true)) {
        report = GBK_TEXT("Operator配置错误：无运营商名称");
        return false;
    }
    // The report opens with a header naming the operator, and every exit from here on, refused or
    // not, ends it with the closing rule.
    report = "-----" + name + GBK_TEXT(" 配置--------");
    const char* const closing = "\n-----------------------";
    // A required attribute is missing: the report says which, and the fields after it
    // stay empty.
    auto refuse = [this, closing](const std::string& line) {
        report += line;
        report += closing;
        return false;
    };
    // An optional attribute: empty or missing takes the fallback, and the report says so
    // when a line is given.
    auto orDefault = [this, element](const char* attr, std::string& field, bool trimmed,
                                     const std::string& fallback, const std::string& line) {
        readAttr(element, attr, field, trimmed);
        if (!field.empty()) return;
        field = fallback;
        report += line;
    };

    // The name becomes the folder "operator\<name>\": a name that could lead anywhere
    // else ("..", separators, a drive) is refused. A name of blanks reads as empty and
    // names "operator\" itself.
    if (!name.empty() && !isSafeFileName(name))
        return refuse(GBK_TEXT("\n运营商名称不能用作文件夹名"));
    // Example: the name "abc" gives resPath("operator\abc\"), while an empty name gives
    // resPath("operator\").
    folderPath = resPath(name.empty() ? std::string("operator\\") : "operator\\" + name + "\\");

    // The title is kept untrimmed and may be empty; only a missing attribute refuses the entry.
    if (!readAttr(element, "title", title, false)) return refuse(GBK_TEXT("\n属性title配置错误"));
    orDefault("resAddr", resAddr, true, defaultResBaseAddress,
              GBK_TEXT("\n属性resAddr为空，定位到") + defaultResBaseAddress);
    if (!readAttr(element, "loginPage", loginPage, true))
        return refuse(GBK_TEXT("\n属性loginPage配置错误"));
    // regPage and waitPage fall back to loginPage, so loginPage has to be read before them.
    orDefault("regPage", regPage, true, loginPage, GBK_TEXT("\n属性regPage为空，定位到loginPage"));
    orDefault("waitPage", waitPage, true, loginPage, GBK_TEXT("\n属性waitPage为空，定位到loginPage"));
    // The empty line means advOper takes the name without adding anything to the report.
    orDefault("advOper", advOper, false, name, std::string());
    orDefault("adv", adv, false, name, GBK_TEXT("\n属性adv为空，定位到name"));
    // advOther has no default and may stay empty.
    readAttr(element, "advOther", advOther, false);
    orDefault("shortcut", shortcut, true, "Brennic", GBK_TEXT("\n属性shortcut为空，默认为 Brennic"));
    orDefault("setup_ms", setup_ms, true, "QozClientSetup.exe",
              GBK_TEXT("\n属性setup_ms为空，默认为 QozClientSetup.exe"));
    orDefault("setup_cmpl", setup_cmpl, true, "QozClientSetup_Complete.exe",
              GBK_TEXT("\n属性setup_cmpl为空，默认为 QozClientSetup_Complete.exe"));
    report += GBK_TEXT("\n读取配置成功!");
    valid = true;
    report += closing;
    return valid;
}

// ---- RootAddressCfg -------------------------------------------------------------------------

void RootAddressCfg::reset() {
    constAddr.clear();
    updaterAddr.clear();
    operators.clear();
    preUpdInner = false;
    loaded = false;
}

void RootAddressCfg::load() {
    if (loaded) return;
    // loaded is set before any work, so a failed load is not tried again until reset.
    loaded = true;
    xLogger* log = xLogger::instance();

    // Operators installed here: the folders under "operator", compared lower-cased.
    std::set<std::string> installed;
    {
        xFolderArchive folder;
        // Folder names are lower-cased and lose their trailing slash, so a folder "Abc/" matches
        // an operator named "abc".
        if (folder.open(resPath("operator\\"))) {
            for (const xFileDir& entry : folder.entries()) {
                if (!entry.isFolder()) continue;
                std::string key = entry.name;
                toLower(key);
                removeTrailingSlash(key);
                installed.insert(key);
            }
        }
    }

    xXmlReader reader;
    if (!loadResXml(reader, kRootFile)) {
        log->log(GBK_TEXT("解析或者打开根地址配置文件失败").c_str());
        return;
    }
    TiXmlElement* root = reader.root();
    if (!root) {
        log->log(GBK_TEXT("解析根地址文件失败：xml文件没有root节点").c_str());
        return;
    }
    std::string value;
    // The const and updater addresses are read in order; a failure returns with the addresses read
    // so far and an empty operator list.
    if (!getXmlAttr(firstChild(root, "const"), "addr", value)) {
        log->log(GBK_TEXT("解析根地址文件失败：没有const节点或者解析它的addr属性失败").c_str());
        return;
    }
    constAddr = value;
    if (!getXmlAttr(firstChild(root, "updater"), "addr", value)) {
        log->log(GBK_TEXT("解析根地址文件失败：没有updater节点或者解析它的addr属性失败").c_str());
        return;
    }
    updaterAddr = value;
    // installServer is optional: a missing element or attribute leaves the earlier value.
    TiXmlElement* server = firstChild(root, "installServer");
    if (getXmlAttr(server, "ip", value)) installServerIp = value;
    if (getXmlAttr(server, "port", value)) installServerPort = value;

    TiXmlElement* list = firstChild(root, "operators");
    if (!list) {
        log->log(GBK_TEXT("解析根地址文件失败：没有operators节点").c_str());
        return;
    }

    // preUpd.xml is read before the operators because its flag decides which ones are kept; any
    // preUpd element whose inner is exactly "true" sets it.
    xXmlReader preUpd;
    if (loadResXml(preUpd, kPreUpdFile)) {
        if (TiXmlElement* first = preUpd.root()) {
            for (TiXmlElement* e = first->FirstChildElement("preUpd"); e;
                 e = e->NextSiblingElement("preUpd")) {
                const char* inner = e->Attribute("inner");
                if (inner && std::string(inner) == "true") {
                    preUpdInner = true;
                    break;
                }
            }
        }
    }

    for (TiXmlElement* e = list->FirstChildElement("operator"); e;
         e = e->NextSiblingElement("operator")) {
        OperatorEntry entry;
        if (!entry.parse(e)) {
            log->log(GBK_TEXT("解析一个operator节点失败").c_str());
            continue;
        }
        std::string key = entry.name;
        toLower(key);
        // An entry is kept when its folder exists or when preUpdInner is set; names that fail to
        // parse are logged and skipped, and duplicate names are not checked here.
        if (!installed.count(key) && !preUpdInner) {
            log->log(GBK_FORMAT("排除一个未安装的运营商：%s"), key.c_str());
            continue;
        }
        operators.push_back(entry);
        log->log(GBK_FORMAT("确定一个运营商：%s"), key.c_str());
    }
}

// ---- RootCfgLoader --------------------------------------------------------------------------

RootCfgLoader& RootCfgLoader::instance() {
    // Created on first use and kept for the life of the process.
    static RootCfgLoader* loader = new RootCfgLoader;
    return *loader;
}

// The path is made through resPath when the loader is constructed.
RootCfgLoader::RootCfgLoader() : path(resPath(kRootFile)) {}

// Every field is replaced with a new loader's, which also computes the path again.
void RootCfgLoader::reset() {
    *this = RootCfgLoader();
}

bool RootCfgLoader::load() {
    // Later calls return the first result without reading the file again.
    if (loaded) return ok;
    loaded = true;
    ok = false;
    operators_.clear();

    xXmlReader reader;
    // The file is opened from the loader's own path instead of through xFileSystem::openRead.
    if (!reader.load(makeFileHandleInStream(path))) {
        report = GBK_TEXT("加载配置文件失败：【") + path + GBK_TEXT("】");
        return false;
    }
    struct Required {
        const char* element;
        const char* attribute;
        std::string* into;
        const std::string& failure;
    };
    // The first required value that is missing or empty after trimming ends the load with its own
    // message, leaving the values after it unread. Both installServer rows read the same element.
    const Required required[] = {
        {"Config\\const", "addr", &constAddr, GBK_TEXT("解析配置文件失败：\n -p Config\\const -a addr")},
        {"Config\\updater", "addr", &updaterAddr, GBK_TEXT("解析配置文件失败：\n -p Config\\updater -a addr")},
        {"Config\\installServer", "ip", &installServerIp_,
         GBK_TEXT("解析配置文件失败：\n -p Config\\installServer -a ip")},
        {"Config\\installServer", "port", &installServerPort_,
         GBK_TEXT("解析配置文件失败：\n -p Config\\installServer -a port")},
    };
    for (const Required& r : required) {
        if (!readAttr(reader.find(r.element), r.attribute, *r.into, true) || r.into->empty()) {
            report = r.failure;
            return false;
        }
    }
    // From here on a missing operators element keeps the result true, and the report notes it.
    ok = true;

    TiXmlElement* list = reader.find("Config\\operators");
    if (!list) {
        report = GBK_TEXT("解析配置文件失败：\n -p Config\\operators");
        return ok;
    }
    for (TiXmlElement* e = list->FirstChildElement("operator"); e;
         e = e->NextSiblingElement("operator")) {
        // Every operator adds a line to the report; a refused or duplicate entry makes the result
        // false, but the rest are still read and kept.
        report += "\n";
        OperatorEntry entry;
        if (!entry.parse(e)) {
            report += entry.report;
            ok = false;
        } else if (findOperator(entry.name)) {
            report += GBK_TEXT("运营商") + entry.name + GBK_TEXT("配置重复!");
            ok = false;
        } else {
            report += entry.report;
            operators_.push_back(entry);
        }
    }
    return ok;
}

const std::vector<OperatorEntry>& RootCfgLoader::operators() {
    // The first call to any getter triggers the load; later calls return the stored values.
    load();
    return operators_;
}

const std::string& RootCfgLoader::installServerIp() {
    load();
    return installServerIp_;
}

const std::string& RootCfgLoader::installServerPort() {
    load();
    return installServerPort_;
}

const OperatorEntry* RootCfgLoader::findOperatorByName(const std::string& name) {
    load();
    return findOperator(name);
}

// Looks only at the entries kept so far and does not load, so load can use it while it fills the
// list.
const OperatorEntry* RootCfgLoader::findOperator(const std::string& name) const {
    for (const OperatorEntry& e : operators_)
        if (e.name == name) return &e;
    return nullptr;
}
