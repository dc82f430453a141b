// Command-line parsing on arbitrary bytes: the whole process line (first byte even) or
// the option text alone (odd). The options rebuilt from any parse must parse back to
// the same options.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dovo/config/CmdLine.h"

namespace {
// True when the text ends in a lead byte without its trail: the blank that the rebuilt
// text puts after it would be taken for the trail (invalid GBK does not round-trip).
bool endsInLoneLeadByte(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x81 && c <= 0xFE) {
            if (i + 1 == s.size()) return true;
            i += 2;
        } else {
            ++i;
        }
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CmdLine line;
    if (data[0] & 1) {
        line.parseArgs(text);
        if (line.args != text) __builtin_trap();
    } else {
        line.parseProcessCmdLine(text.c_str());  // up to the first NUL, as a C string
    }
    for (const auto& [name, value] : line.options) {
        if (name.empty() || name[0] != '-') __builtin_trap();
        if (!value.empty() && value[0] == '-') __builtin_trap();
        if (!line.hasOption(name) || &line.getOption(name) != &value) __builtin_trap();
    }
    if (line.parentProcessId < 0) __builtin_trap();
    for (const auto& [name, value] : line.options)
        if (endsInLoneLeadByte(name) || endsInLoneLeadByte(value)) return 0;

    line.setOption("innerParam_selfUpdate", "false");
    CmdLine again;
    again.parseArgs(line.args);
    if (again.options != line.options) __builtin_trap();
    return 0;
}
