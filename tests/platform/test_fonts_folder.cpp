// Fonts folders of the user and the system, and their environment overrides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/fonts.h"

namespace {

// Sets or unsets environment variables for one test and puts them back afterwards.
class EnvGuard {
public:
    // Records a name's value only the first time it is set, so setting it again still restores
    // what it held before the guard; a null value unsets the variable.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            // nullopt marks a variable that was absent, so the destructor unsets it instead of
            // setting it empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(FontsFolder, OverridesAndDefaults) {
    struct Case {
        bool user;
        const char* override_;  // null: unset
        const char* xdg;
        const char* home;
        const char* expected;   // null: no folder
    };
    // An empty or relative override gives no folder; a relative XDG_DATA_HOME falls back to HOME's
    // .local/share/fonts; found paths come back under Z: with backslashes.
    const Case cases[] = {
        {true, "/opt/f", "/x", "/h", "Z:\\opt\\f"},
        {false, "/srv/fonts/", nullptr, nullptr, "Z:\\srv\\fonts\\"},
        {true, "", "/x", "/h", nullptr},
        {false, "", nullptr, nullptr, nullptr},
        {true, "relative/f", "/x", "/h", nullptr},
        {true, nullptr, "/x", "/h", "Z:\\x\\fonts"},
        {true, nullptr, "rel", "/h", "Z:\\h\\.local\\share\\fonts"},
        {true, nullptr, nullptr, "/h", "Z:\\h\\.local\\share\\fonts"},
        {true, nullptr, nullptr, nullptr, nullptr},
        {false, nullptr, "/x", "/h", "Z:\\usr\\share\\fonts"},
        {true, "/opt/\xE5\xAD\x97", nullptr, nullptr, "Z:\\opt\\\xD7\xD6"},  // 字 in GBK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.override_ ? c.override_ : "(unset)") + (c.user ? " user" : " system"));
        // A guard per case restores the environment before the next case sets its own.
        EnvGuard env;
        env.set(c.user ? "QOZ_USER_FONTS_DIR" : "QOZ_SYSTEM_FONTS_DIR", c.override_);
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        // A preset value shows whether a failed lookup leaves out untouched.
        std::string out = "unchanged";
        bool found = plat::fontsFolder(c.user, out);
        EXPECT_EQ(found, c.expected != nullptr);
        EXPECT_EQ(out, c.expected ? c.expected : "unchanged");
    }
}

}  // namespace
