// The install report.
#include "launcher/InstallReport.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "dovo/config/CmdLine.h"
#include "dovo/config/RootAddress.h"
#include "dovo/transfer/xSocket.h"
#include "dovo/xFileSystem.h"
#include "dovo/xLogger.h"
#include "dovo/xPack.h"
#include "dovo/xText.h"
#include "dovo/xXml.h"
#include "platform/sysinfo.h"

// Only a complete successful load is stored here, so loaded stays false until one succeeds.
InstallReportCfg installReportCfg;
// buildInstallSysInfo fills this one buffer and packInstallMessage compresses it, so it must be
// built before any command is sent.
uint8_t installSysInfo[kInstallSysInfoSize];

namespace {

void say(const std::string& line) {
    // The terminal reads the locale's encoding: the program's GBK text is converted on
    // the way out.
    std::cout << plat::gbkToConsole(line) << std::endl;  // a line end and a flush
}

// Little endian whatever the host order: 0x01020304 is stored as 04 03 02 01.
void putU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Copies at most max bytes and writes no NUL. The record is zeroed first and each field is one
// byte longer than max, so a 63-byte text in a 64-byte field still ends in zero.
void putText(uint8_t* field, const std::string& text, size_t max) {
    std::memcpy(field, text.data(), text.size() < max ? text.size() : max);
}

}  // namespace

std::string macAddressText(const std::vector<uint8_t>& address) {
    std::string text;
    // No leading zeros: bytes 00 1a ff give "0-1a-ff". Six bytes give at most 17 characters,
    // within the 31 allowed.
    for (size_t i = 0; i < address.size(); ++i) {
        char piece[8] = {};
        std::snprintf(piece, sizeof piece, "%x", address[i]);
        text += piece;
        if (i + 1 < address.size()) text += '-';
    }
    return text;
}

bool loadInstallReportCfg() {
    // Works on a copy and stores it only at the end, so any failure leaves the global as it was
    // and the next call starts again.
    InstallReportCfg cfg = installReportCfg;
    if (cfg.loaded) return true;
    cfg.loaded = true;
    RootCfgLoader& root = RootCfgLoader::instance();
    cfg.serverHost = root.installServerIp();
    cfg.serverPort = root.installServerPort();
    xXmlReader reader;
    if (!reader.loadFile(resPath("operator\\index.xml")) || !reader.root()) {
        xLogger::instance()->log(GBK_TEXT("打开opertor\\index.xml失败").c_str());
        return false;
    }
    TiXmlElement* op = reader.root()->FirstChildElement("operator");
    if (!op) {
        xLogger::instance()->log(GBK_TEXT("获取operator\\index.xml的operator节点失败").c_str());
        return false;
    }
    std::string name;
    getXmlAttr(op, "name", name);
    const OperatorEntry* entry = root.findOperatorByName(name);
    // An operator name the root configuration does not know fails the load as well.
    if (!entry) return false;
    cfg.text1 = entry->advOper;
    cfg.text2 = entry->adv;
    cfg.text3 = entry->advOther;
    installReportCfg = cfg;
    return true;
}

bool buildInstallSysInfo(uint8_t* record) {
    std::memset(record, 0, kInstallSysInfoSize);
    // The result is not checked. After a failed load the three texts are whatever the global
    // holds, empty at start.
    loadInstallReportCfg();
    putText(record + 0, installReportCfg.text1, 63);
    putText(record + 64, installReportCfg.text2, 63);
    putText(record + 128, installReportCfg.text3, 63);
    uint32_t major = 0, minor = 0, build = 0;
    plat::kernelVersion(major, minor, build);
    putU32(record + 192, major);
    putU32(record + 196, minor);
    putU32(record + 200, build);
    putU32(record + 204, 2);  // the NT platform id
    const uint64_t memory = plat::totalPhysicalMemory();
    // Sizes above 4 GiB are capped: 8 GiB writes FF FF FF FF, and the high half at 212 is always
    // zero.
    putU32(record + 208, memory > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(memory));
    putU32(record + 212, 0);
    std::vector<uint8_t> mac;
    // Without an adapter address the MAC field stays zero.
    if (plat::firstAdapterAddress(mac)) putText(record + 408, macAddressText(mac), 31);
    return true;
}

uint8_t* fillInstallReportHeader(uint8_t* header, uint8_t command) {
    if (!header) return nullptr;
    // Byte 0 is 1 and byte 1 the command (0 install, 1 uninstall). Bytes 2..5 hold 1 and bytes
    // 6..9 the body length, which packInstallMessage writes afterwards.
    header[0] = 1;
    header[1] = command;
    putU32(header + 2, 1);
    putU32(header + 6, 0);
    return header;
}

uint8_t* packInstallMessage(xDataBuffer& message, uint8_t command) {
    message.size = 0;
    xDataBuffer packed;
    if (compressBuffer(packed, installSysInfo, kInstallSysInfoSize) < 0) {
        say(GBK_TEXT("压缩系统信息失败"));
        return nullptr;
    }
    // The 10 zeroed header bytes are reserved first, so the compressed body starts at offset 10.
    uint8_t* start = message.append(nullptr, kInstallHeaderSize);
    if (!start) return nullptr;
    std::memset(start, 0, kInstallHeaderSize);
    if (packed.size && !message.append(packed.data_, packed.size)) return nullptr;
    // Taken again after the body's append, since growing the buffer can move it.
    start = message.data_;
    fillInstallReportHeader(start, command);
    // For example, a 300-byte compressed body gives a 310-byte message with 300 in bytes 6..9.
    putU32(start + 6, packed.size);
    return start;
}

bool sendInstallMessage(const uint8_t* bytes, uint32_t length) {
    iMate::Socket socket;
    const std::string& host = installReportCfg.serverHost;
    const std::string& port = installReportCfg.serverPort;
    if (!socket.connect(host.c_str(), port.c_str())) {
        say(GBK_TEXT("连接ip[") + host + GBK_TEXT("] port[") + port + GBK_TEXT("]失败"));
        socket.close();
        return false;
    }
    bool ok = false;
    // Success only when a single send takes every byte; a partial send counts as failure. The
    // socket is closed on every path.
    if (socket.send(bytes, int(length)) == int(length)) {
        say(GBK_TEXT("发送消息成功: ") + std::to_string(length));
        ok = true;
    } else {
        say(GBK_TEXT("发送消息失败"));
    }
    socket.close();
    return ok;
}

namespace {
void sendCommand(uint8_t command) {
    xDataBuffer message;
    const uint8_t* bytes = packInstallMessage(message, command);
    if (!bytes) {
        say("create cmd failed");
        return;
    }
    // message.size includes the 10 header bytes.
    sendInstallMessage(bytes, message.size);
}
}  // namespace

void sendInstallCmd() { sendCommand(0); }
void sendUninstallCmd() { sendCommand(1); }

bool reportInstallState() {
    CmdLine& cmd = CmdLine::instance().ensureParsed();
    // Without either marker it returns at once, before sockets are started.
    if (!cmd.installMarker && !cmd.uninstallMarker) return false;
    if (!socketStartup()) {
        say(GBK_TEXT("初始化socket失败"));
        return false;
    }
    loadInstallReportCfg();
    buildInstallSysInfo(installSysInfo);
    // The config is loaded and the record built before the command is sent, all between
    // socketStartup and socketCleanup. When both markers are given, install wins.
    if (cmd.installMarker) {
        say(GBK_TEXT("新的安装"));
        sendInstallCmd();
    } else {
        sendUninstallCmd();
    }
    socketCleanup();
    return true;
}
