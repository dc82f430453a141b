// Command-line arguments of the tools: numbers and ports are taken only when they are
// whole decimal numbers in their range, and every refusal says on stderr what was
// wrong before the program ends with status 2 (the usage text follows the reason).
// "--help" alone prints the usage with status 0.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

class ToolArgs {
public:
    // program: the name the messages start with; usage: the usage text (may be empty).
    ToolArgs(const char* program, const char* usage) : program_(program), usage_(usage) {}

    [[noreturn]] void fail(const std::string& why) const {
        std::fprintf(stderr, "%s: %s\n", program_, why.c_str());
        if (usage_ && *usage_) std::fprintf(stderr, "%s", usage_);
        std::exit(2);
    }

    // "--help" or "-h" as the only argument: the usage on stdout and status 0, before
    // anything else is looked at or written.
    void helpIfAsked(int argc, char** argv) const {
        if (argc != 2) return;
        const std::string a = argv[1];
        if (a != "--help" && a != "-h") return;
        std::fputs(usage_ ? usage_ : "", stdout);
        std::exit(0);
    }

    // text as a number from min to max; what names the argument in the message.
    uint64_t number(const std::string& text, const std::string& what, uint64_t min, uint64_t max) const {
        uint64_t v = 0;
        if (!parse(text, v))
            fail(what + " wants a whole number, not \"" + text + "\"");
        if (v < min || v > max)
            fail(what + " must be from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", not " + text);
        return v;
    }

    // A TCP port; 0 (a free port, chosen when listening) only when allowed.
    uint16_t port(const std::string& text, const std::string& what, bool zeroAllowed) const {
        return uint16_t(number(text, what, zeroAllowed ? 0 : 1, 65535));
    }

    // The value after option i (moving i on to it), or a refusal naming the option.
    template <class Args>
    const std::string& value(const Args& args, size_t& i) const {
        if (i + 1 >= args.size()) fail("missing value after " + std::string(args[i]));
        return args[++i];
    }

private:
    // Decimal digits only (no sign, blanks or suffix), without overflow.
    static bool parse(const std::string& text, uint64_t& out) {
        if (text.empty() || text.size() > 20) return false;
        uint64_t v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            const uint64_t digit = uint64_t(c - '0');
            if (v > (UINT64_MAX - digit) / 10) return false;
            v = v * 10 + digit;
        }
        out = v;
        return true;
    }

    const char* program_;
    const char* usage_;
};

// Runs a tool's work so that any failure ends with "program: reason" on stderr and
// status 1, never with an abort.
template <class Work>
int runOrSayWhy(const char* program, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", program);
    }
    return 1;
}
