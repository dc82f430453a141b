// The login information that the operator's login page embeds between "<vx_vx_vx>"
// and "</vx_vx_vx>": lines of key "=" value in code page 936.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AuthHost {
    std::string host;
    int32_t port = 0;
};

// Resource path of the saved login text (it holds a login token: readable by the
// user only).
extern const std::string loginCodeFileName;  // "loginCodeStr.tmp"

class PlatformAuthInfo {
public:
    PlatformAuthInfo() = default;

    void clear();
    // Parses the block into a cleared record; a valid block is also saved as it came
    // to "loginCodeStr.tmp" in the game folder. True when the result is valid.
    bool parse(const std::string& block);
    // At least one host and a data text; a channel, when there is one, must be usable
    // as an operator folder name (one safe file name).
    bool isValid() const;

    // parse without the log lines and without saving the block.
    void parseFields(const std::string& block);

    std::string channel;
    std::string cdn_url;
    std::string server_name;
    std::string user;
    std::vector<AuthHost> hosts;
    std::string dataText;
    uint64_t dataInt64 = 0;
    uint32_t dataInt32 = 0;
};
