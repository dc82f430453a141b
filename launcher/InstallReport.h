// The install and uninstall report: one zlib-compressed record of system facts sent to
// the statistics server over one TCP connection.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dovo/xCore.h"

struct InstallReportCfg {
    std::string serverHost;
    std::string serverPort;
    std::string text1;  // the operator's advOper
    std::string text2;  // adv
    std::string text3;  // advOther
    bool loaded = false;
};
extern InstallReportCfg installReportCfg;

constexpr uint32_t kInstallSysInfoSize = 736;
constexpr uint32_t kInstallHeaderSize = 10;
// The record (little endian): texts at 0, 64, 128 (63 bytes each at most), system
// version at 192..207, memory at 208 (high half at 212), MAC text at 408 (31 at most).
extern uint8_t installSysInfo[kInstallSysInfoSize];

// True when the report ran (a marker word was given and sockets started).
bool reportInstallState();
bool loadInstallReportCfg();
bool buildInstallSysInfo(uint8_t* record);
uint8_t* packInstallMessage(xDataBuffer& message, uint8_t command);
uint8_t* fillInstallReportHeader(uint8_t* header, uint8_t command);
bool sendInstallMessage(const uint8_t* bytes, uint32_t length);
void sendInstallCmd();
void sendUninstallCmd();

// The MAC text of an address: each byte "%x", joined by '-'.
std::string macAddressText(const std::vector<uint8_t>& address);
