#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace pm::text {
namespace {

// One conversion descriptor, closed with its scope.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // iconv(3) itself: -1 with errno on failure.
    std::size_t operator()(char** in, std::size_t* in_left, char** out, std::size_t* out_left)
    {
        return ::iconv(cd_, in, in_left, out, out_left);
    }

private:
    iconv_t cd_;
};

// The code point of the UTF-8 character at the start of `utf8`, or false when it is not UTF-8.
bool FirstCodePoint(std::string_view utf8, char32_t& c, std::size_t& length)
{
    Converter to_utf32("UTF-32LE", "UTF-8");
    std::string in(utf8.substr(0, 4));
    unsigned char out[4];
    char* in_p = in.data();
    char* out_p = reinterpret_cast<char*>(out);
    std::size_t in_left = in.size(), out_left = sizeof out;
    // The output holds one character: the converter stops after it, whatever follows.
    if (!to_utf32.ok())
        return false;
    to_utf32(&in_p, &in_left, &out_p, &out_left);
    if (out_left != 0)
        return false;
    c = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    length = in.size() - in_left;
    return true;
}

} // namespace

std::string CodePointName(char32_t c)
{
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

std::string Encoded::Describe() const
{
    if (not_utf8) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", character.empty() ? 0u : static_cast<unsigned char>(character[0]));
        return std::string("the byte ") + byte + ", which is not UTF-8";
    }
    return "\"" + character + "\" (" + CodePointName(code_point) + ")";
}

CodePage::CodePage(std::uint16_t number, std::string iconv_name) : number_(number), iconv_name_(std::move(iconv_name))
{
    Converter to_utf8("UTF-8", iconv_name_.c_str());
    for (int b = 0; b <= 0xFF && to_utf8.ok(); ++b) {
        char in = static_cast<char>(b), out[8];
        char *in_p = &in, *out_p = out;
        std::size_t in_left = 1, out_left = sizeof out;
        if (to_utf8(&in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1))
            utf8_[b].assign(out, static_cast<std::size_t>(out_p - out));
    }
}

const CodePage* CodePage::Find(std::uint16_t number)
{
    static std::mutex mutex;
    static std::map<std::uint16_t, std::unique_ptr<CodePage>> pages; // null: the host has none
    const std::lock_guard lock(mutex);
    if (auto it = pages.find(number); it != pages.end())
        return it->second.get();
    std::unique_ptr<CodePage>& page = pages[number];
    for (const std::string& name : {"IBM" + std::to_string(number), "CP" + std::to_string(number)}) {
        Converter probe("UTF-8", name.c_str());
        if (!probe.ok())
            continue;
        // A byte that begins a longer sequence marks a page of more than one byte a character.
        bool single_byte = true;
        for (int b = 0; b <= 0xFF && single_byte; ++b) {
            char in = static_cast<char>(b), out[8];
            char *in_p = &in, *out_p = out;
            std::size_t in_left = 1, out_left = sizeof out;
            single_byte = probe(&in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1) || errno != EINVAL;
        }
        if (single_byte)
            page = std::make_unique<CodePage>(number, name);
        break;
    }
    return page.get();
}

const CodePage& CodePage::System()
{
    static const CodePage* const system = [] {
        const CodePage* page = Find(kSystemCodePage);
        if (!page) {
            std::fprintf(stderr, "The host's converter (iconv) does not know code page 850, the system's.\n");
            std::abort();
        }
        return page;
    }();
    return *system;
}

std::string CodePage::ToUtf8(std::string_view bytes) const
{
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out += utf8_[static_cast<unsigned char>(b)];
    return out;
}

Encoded CodePage::FromUtf8(std::string_view utf8) const
{
    Encoded result;
    Converter from_utf8(iconv_name_.c_str(), "UTF-8");
    if (!from_utf8.ok()) // known when the page was made: only a host out of memory gets here
        throw std::system_error(errno, std::generic_category(), "iconv_open " + iconv_name_);
    std::string in(utf8);
    result.bytes.resize(in.size()); // one byte a character at most
    char* in_p = in.data();
    char* out_p = result.bytes.data();
    std::size_t in_left = in.size(), out_left = result.bytes.size();
    while (in_left > 0) {
        if (from_utf8(&in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) { // a page that writes more than a byte for some character
            const std::size_t used = static_cast<std::size_t>(out_p - result.bytes.data());
            result.bytes.resize(result.bytes.size() * 2 + 16);
            out_p = result.bytes.data() + used;
            out_left = result.bytes.size() - used;
            continue;
        }
        result.failed_at = static_cast<std::size_t>(in_p - in.data());
        std::size_t length = 0;
        if (errno == EILSEQ && FirstCodePoint(utf8.substr(result.failed_at), result.code_point, length)) {
            result.character = std::string(utf8.substr(result.failed_at, length));
        } else {
            result.not_utf8 = true;
            result.character = std::string(utf8.substr(result.failed_at, 1));
        }
        result.bytes.clear();
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(out_p - result.bytes.data()));
    return result;
}

std::string CodePage::FromUtf8Nearest(std::string_view utf8) const
{
    Converter from_utf8((iconv_name_ + "//TRANSLIT").c_str(), "UTF-8");
    if (!from_utf8.ok())
        throw std::system_error(errno, std::generic_category(), "iconv_open " + iconv_name_ + "//TRANSLIT");
    std::string in(utf8);
    std::string out(in.size() + 16, '\0'); // grown when a character's nearest form is longer
    char* in_p = in.data();
    char* out_p = out.data();
    std::size_t in_left = in.size(), out_left = out.size();
    const auto grow = [&] {
        const std::size_t used = static_cast<std::size_t>(out_p - out.data());
        out.resize(out.size() * 2);
        out_p = out.data() + used;
        out_left = out.size() - used;
    };
    while (in_left > 0) {
        if (from_utf8(&in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // Not UTF-8 here (or a sequence cut at the end): the byte stands for no character.
        ++in_p;
        --in_left;
        if (out_left == 0)
            grow();
        *out_p++ = '?';
        --out_left;
    }
    out.resize(static_cast<std::size_t>(out_p - out.data()));
    return out;
}

} // namespace pm::text
