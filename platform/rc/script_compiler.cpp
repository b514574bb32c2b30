#include "script_compiler.h"

#include "constants.h"
#include "dialog_template.h"
#include "menu_template.h"
#include "preprocessor.h"
#include "text_codec.h"

#include <pm/win.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace pm::rc {

namespace {

using templates::DialogItem;
using templates::MenuItem;

constexpr std::uint16_t kDefaultCodepage = 437;

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string Describe(const Token& t)
{
    switch (t.kind) {
    case TokenKind::Identifier: return "'" + t.text + "'";
    case TokenKind::Number: return "the number " + t.text;
    case TokenKind::String: return "a string";
    case TokenKind::HeaderName: return "<" + t.text + ">";
    case TokenKind::Punct: return "'" + t.text + "'";
    case TokenKind::End: break;
    }
    return "the end of the file";
}

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Low byte first; bits above the lowest 16 are dropped, so callers check or mask the value
    // beforehand.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// A value with the place to blame for it. 64 bits hold negative numbers and sums beyond 32 bits
// unchanged until a range check sees them.
struct Value {
    std::int64_t value;
    Location at;
};

// Expressions and windows are read by recursion; a script nesting them without end gets an error
// instead of exhausting the stack.
constexpr int kMaxExpressionDepth = 64;

// Counts one level of recursion for as long as the object lives, so the count falls again on each
// return and on a throw.
class Nesting {
public:
    Nesting(int& depth, int limit, const Location& at, const char* what) : depth_(depth)
    {
        if (++depth_ > limit) {
            // A constructor that throws gets no destructor call, so the level is taken back by
            // hand.
            --depth_;
            throw CompileError(at, std::string(what) + " nest more than " + std::to_string(limit) + " deep");
        }
    }
    ~Nesting() { --depth_; }
    // A copy would lower the count a second time when destroyed.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    int& depth_;
};

// What a resource holds at most: the platform keeps each in one segment.
constexpr std::size_t kMaxResourceBytes = 0xFFFF;

class ScriptCompiler {
public:
    // Platform constants count as defined for #ifdef, but the preprocessor does not replace them;
    // Unary looks them up. A script's own #define of such a name is replaced earlier and so wins.
    ScriptCompiler(const std::string& path, const std::vector<std::string>& include_dirs)
        : pp_(include_dirs, [](const std::string& name) { return PredefinedConstant(name).has_value(); })
    {
        pp_.Open(path);
    }

    CompiledScript Run()
    {
        CompiledScript result;
        while (Peek().kind != TokenKind::End) {
            const Token& t = Peek();
            if (IsKeyword(t, "CODEPAGE")) {
                Take();
                codepage_ = U16(Expression(), "A code page");
            } else if (IsKeyword(t, "DLGTEMPLATE")) {
                result.resources.push_back(Dialog());
            } else if (IsKeyword(t, "MENU")) {
                result.resources.push_back(Menu());
            } else {
                throw CompileError(t.at, "Expected DLGTEMPLATE, MENU or CODEPAGE here, not " + Describe(t));
            }
        }
        // Asked for after End is reached, because headers join the list as their #include is read.
        result.files = pp_.files();
        return result;
    }

private:
    // Tokens.

    const Token& Peek()
    {
        // The reference returned is to next_, which the next token overwrites. Code that needs a
        // token after reading on keeps the copy from Take.
        if (!peeked_) {
            next_ = pp_.Next();
            peeked_ = true;
        }
        return next_;
    }

    Token Take()
    {
        Peek();
        peeked_ = false;
        return next_;
    }

    static bool IsKeyword(const Token& t, const char* keyword)
    {
        // Only the token is raised to capitals, so keywords match in any case and the argument
        // must be given in capitals.
        return t.kind == TokenKind::Identifier && Upper(t.text) == keyword;
    }

    static bool IsPunct(const Token& t, const char* mark) { return t.kind == TokenKind::Punct && t.text == mark; }

    bool TakeComma()
    {
        if (!IsPunct(Peek(), ","))
            return false;
        Take();
        return true;
    }

    void ExpectComma(const char* before)
    {
        if (!TakeComma())
            throw CompileError(Peek().at, std::string("Expected ',' and ") + before + " here, not " + Describe(Peek()));
    }

    static bool IsBlockOpen(const Token& t) { return IsKeyword(t, "BEGIN") || IsPunct(t, "{"); }
    static bool IsBlockClose(const Token& t) { return IsKeyword(t, "END") || IsPunct(t, "}"); }

    Location OpenBlock(const char* of)
    {
        if (!IsBlockOpen(Peek()))
            throw CompileError(Peek().at, std::string("Expected BEGIN or { to open ") + of + " here, not " +
                                              Describe(Peek()));
        return Take().at;
    }

    // True when the block ends here; throws at the end of the file.
    bool AtBlockClose(const Location& opened)
    {
        // Tested first, so that a missing END is reported with the place where the block was
        // opened. BEGIN may be closed by } and { by END, as the kinds are not paired.
        if (Peek().kind == TokenKind::End)
            throw CompileError(Peek().at, "The file ends inside the block opened at " + ToString(opened) +
                                              "; END or } is missing");
        if (!IsBlockClose(Peek()))
            return false;
        Take();
        return true;
    }

    // Numbers.

    // C's precedence: + and - before &, & before |.
    Value Expression()
    {
        // Each level reads the tighter one for its operands: 1 | 6 & 3 + 1 gives 3 + 1 = 4, then 6
        // & 4 = 4, then 1 | 4 = 5. The result keeps the place of its first operand, where a range
        // error will point.
        Value v = Mask();
        while (IsPunct(Peek(), "|")) {
            Take();
            v.value |= Mask().value;
        }
        return v;
    }

    Value Mask()
    {
        Value v = Sum();
        while (IsPunct(Peek(), "&")) {
            Take();
            v.value &= Sum().value;
        }
        return v;
    }

    Value Sum()
    {
        Value v = Unary();
        while (IsPunct(Peek(), "+") || IsPunct(Peek(), "-")) {
            const bool plus = Take().text == "+";
            const std::int64_t w = Unary().value;
            // Works from left to right, so 10 - 3 - 2 is 5.
            v.value = plus ? v.value + w : v.value - w;
        }
        return v;
    }

    Value Unary()
    {
        // Signs and parentheses both count, since each leads back into Unary: "- - 5" uses three
        // levels.
        const Nesting nesting(expression_depth_, kMaxExpressionDepth, Peek().at, "Expressions");
        if (IsPunct(Peek(), "-")) {
            const Location at = Take().at;
            return {-Unary().value, at};
        }
        if (IsPunct(Peek(), "~")) {
            const Location at = Take().at;
            // The mask keeps the complement within 32 bits, so ~0x0F is 0xFFFFFFF0 and not -16.
            return {~Unary().value & 0xFFFFFFFF, at};
        }
        const Token t = Take();
        if (t.kind == TokenKind::Number)
            return {t.value, t.at};
        if (t.kind == TokenKind::Identifier) {
            // Constants are unsigned 32-bit values, so one with its top bit set widens to a
            // positive number here.
            if (const auto value = PredefinedConstant(t.text))
                return {*value, t.at};
            throw CompileError(t.at, t.text + " is not defined; #define it or #include the header that does");
        }
        if (IsPunct(t, "(")) {
            Value v = Expression();
            if (!IsPunct(Peek(), ")"))
                throw CompileError(Peek().at, "Expected ')' to close the '(' at " + ToString(t.at) + ", not " +
                                                  Describe(Peek()));
            Take();
            return {v.value, t.at};
        }
        throw CompileError(t.at, "Expected a number here, not " + Describe(t));
    }

    static std::int64_t InRange(const Value& v, std::int64_t low, std::int64_t high, const std::string& what)
    {
        // Both bounds are allowed values. Checking before the callers' casts turns a number that
        // is too large into an error instead of cutting it short.
        if (v.value < low || v.value > high)
            throw CompileError(v.at, what + " must lie between " + std::to_string(low) + " and " +
                                         std::to_string(high) + "; this is " + std::to_string(v.value));
        return v.value;
    }

    static std::uint16_t U16(const Value& v, const std::string& what)
    {
        return static_cast<std::uint16_t>(InRange(v, 0, 0xFFFF, what));
    }

    static std::int16_t S16(const Value& v, const std::string& what)
    {
        return static_cast<std::int16_t>(InRange(v, -0x8000, 0x7FFF, what));
    }

    // Styles and flags are bit masks: negative values stand for their 32-bit two's complement.
    static std::uint32_t Bits(const Value& v, const std::string& what)
    {
        // -1 and 0xFFFFFFFF both pass and give the same 32 bits.
        return static_cast<std::uint32_t>(InRange(v, -0x80000000LL, 0xFFFFFFFFLL, what));
    }

    std::uint16_t ResourceId(const char* statement)
    {
        // Id 0 is refused here, while windows and menu items may have it. The expression ends at
        // the first token that does not continue it, so the option words need no comma before
        // them.
        const std::uint16_t id = static_cast<std::uint16_t>(InRange(Expression(), 1, 0xFFFF,
                                                                    std::string("The id of ") + statement));
        static const char* const options[] = {"LOADONCALL", "PRELOAD", "MOVEABLE", "FIXED",
                                              "DISCARDABLE", "PURE", "IMPURE", "SEGALIGN"};
        // Load and memory options meant something to the platform's segment loader only.
        while (Peek().kind == TokenKind::Identifier &&
               std::any_of(std::begin(options), std::end(options), [&](const char* o) { return IsKeyword(Peek(), o); }))
            Take();
        return id;
    }

    void CheckUnique(std::uint16_t type, std::uint16_t id, const Location& at, const char* what)
    {
        // emplace leaves an existing entry alone, so it->second is the place of the first
        // definition. The type is part of the key, which lets a menu and a dialog template share
        // an id.
        const auto [it, fresh] = defined_.emplace(std::make_pair(type, id), at);
        if (!fresh)
            throw CompileError(at, std::string(what) + " " + std::to_string(id) + " is defined twice; first at " +
                                       ToString(it->second));
    }

    // The resource being built takes bytes more; a script that makes it larger than a resource
    // holds stops here, where it passes the bound, before it is built any further. The count is
    // what the template takes at least, so that nothing the writer would take is refused.
    void Grow(std::size_t bytes, const Location& at)
    {
        building_ += bytes;
        if (building_ > kMaxResourceBytes)
            throw CompileError(at, std::string(building_what_) + " grows past " + std::to_string(kMaxResourceBytes) +
                                       " bytes here, more than a resource holds");
    }
    void StartResource(const char* what, std::size_t header)
    {
        building_what_ = what;
        building_ = header;
    }

    // Dialog templates.

    Resource Dialog()
    {
        const Location at = Take().at;
        const std::uint16_t id = ResourceId("a dialog template");
        CheckUnique(RT_DIALOG, id, at, "Dialog template");
        StartResource("The dialog template", templates::kDialogHeaderSize);
        templates::DialogTemplate dialog;
        dialog.codepage = codepage_;
        const Location opened = OpenBlock("the dialog template");
        bool have_window = false;
        while (!AtBlockClose(opened)) {
            if (!IsItemStatement(Peek()))
                throw CompileError(Peek().at, "Expected DIALOG, FRAME, WINDOW or CONTROL here, not " + Describe(Peek()));
            if (have_window)
                throw CompileError(Peek().at, "A dialog template holds one window, with the others inside it; "
                                              "this is a second one");
            Item(dialog.root);
            have_window = true;
        }
        if (!have_window)
            throw CompileError(at, "This dialog template holds no window; give it a DIALOG or FRAME");
        Resource resource{RT_DIALOG, id, {}};
        std::string error;
        if (!templates::WriteDialogTemplate(dialog, resource.bytes, error))
            throw CompileError(at, "Dialog template " + std::to_string(id) + " cannot be written: " + error);
        return resource;
    }

    static bool IsItemStatement(const Token& t)
    {
        return IsKeyword(t, "DIALOG") || IsKeyword(t, "FRAME") || IsKeyword(t, "WINDOW") || IsKeyword(t, "CONTROL");
    }

    void Text(DialogItem& item)
    {
        if (Peek().kind == TokenKind::String) {
            const Token t = Take();
            item.text = DecodeString(t, codepage_);
            Grow(item.text.size() + 1, t.at);
            if (!item.text.empty() && static_cast<unsigned char>(item.text[0]) == 0xFF)
                throw CompileError(t.at, "A text cannot begin with the byte 0xFF, which marks a numbered text");
            if (item.text.find('\0') != std::string::npos)
                throw CompileError(t.at, "A text cannot hold a zero byte");
        } else {
            item.text_number = U16(Expression(), "A numbered text");
        }
    }

    void Class(DialogItem& item)
    {
        if (Peek().kind == TokenKind::String) {
            const Token t = Take();
            item.class_name = DecodeString(t, codepage_);
            Grow(item.class_name.size() + 1, t.at);
            if (item.class_name.empty() || item.class_name.find('\0') != std::string::npos)
                throw CompileError(t.at, "A class name cannot be empty or hold a zero byte");
            return;
        }
        const Value v = Expression();
        const auto index = static_cast<std::uint16_t>(v.value & 0xFFFF);
        if ((v.value >> 16) != 0xFFFF || !templates::IsPredefinedClassIndex(index))
            throw CompileError(v.at, "A class is a name in quotes or a predefined class of the platform such as "
                                     "WC_BUTTON; this is " + std::to_string(v.value));
        if (!IsMadeClass(index))
            throw CompileError(v.at, "Predefined class " + std::to_string(index) +
                                         " (WC_STATIC) is not made by this system, so the dialog would not load; "
                                         "use WC_BUTTON, WC_MLE, WC_MENU, WC_SCROLLBAR or a class of your own");
        item.class_index = index;
    }

    // The predefined classes that WinLoadDlg makes. The template format also knows WC_STATIC,
    // which no program here uses and so this system does not build.
    static bool IsMadeClass(std::uint16_t index)
    {
        for (PSZ made : {WC_FRAME, WC_BUTTON, WC_MENU, WC_SCROLLBAR, WC_TITLEBAR, WC_MLE})
            if (index == (reinterpret_cast<std::uintptr_t>(made) & 0xFFFF))
                return true;
        return false;
    }

    void Item(DialogItem& item)
    {
        const Nesting nesting(window_depth_, templates::kMaxWindowDepth, Peek().at, "Windows");
        const Token statement = Take();
        Grow(templates::kDialogItemSize, statement.at);
        const std::string kind = Upper(statement.text);
        Text(item);
        ExpectComma("the id");
        item.id = U16(Expression(), "An id");
        ExpectComma("x");
        item.x = S16(Expression(), "x");
        ExpectComma("y");
        item.y = S16(Expression(), "y");
        ExpectComma("the width");
        item.cx = S16(Expression(), "The width");
        ExpectComma("the height");
        item.cy = S16(Expression(), "The height");

        const bool frame_like = kind != "CONTROL";
        if (kind == "DIALOG" || kind == "FRAME") {
            item.class_index = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(WC_FRAME));
        } else {
            ExpectComma("the class");
            Class(item);
        }
        std::uint32_t flags = 0;
        if (TakeComma()) {
            item.style = Bits(Expression(), "A style");
            if (frame_like && TakeComma())
                flags = Bits(Expression(), "Frame creation flags");
        }
        if (frame_like) {
            item.control_data.emplace();
            PutU32(*item.control_data, flags);
        }

        if (!IsBlockOpen(Peek()))
            return;
        const Location opened = Take().at;
        bool ctldata_given = false;
        while (!AtBlockClose(opened)) {
            const Token& t = Peek();
            if (IsItemStatement(t)) {
                if (item.children.size() == 0xFFFF)
                    throw CompileError(t.at, "A window holds at most 65535 windows directly");
                Item(item.children.emplace_back());
            } else if (IsKeyword(t, "PRESPARAMS")) {
                Take();
                templates::PresParam param;
                param.id = Bits(Expression(), "A presentation parameter id");
                ExpectComma("a value");
                Grow(8, t.at);
                do {
                    const Location value_at = Peek().at;
                    if (Peek().kind == TokenKind::String) {
                        const std::string text = DecodeString(Take(), codepage_);
                        Grow(text.size() + 1, value_at);
                        param.value.insert(param.value.end(), text.begin(), text.end());
                        param.value.push_back(0);
                    } else {
                        Grow(4, value_at);
                        PutU32(param.value, Bits(Expression(), "A presentation parameter value"));
                    }
                } while (TakeComma());
                if (!item.pres_params)
                    item.pres_params.emplace();
                item.pres_params->push_back(std::move(param));
            } else if (IsKeyword(t, "CTLDATA")) {
                const Location at = Take().at;
                if (frame_like)
                    throw CompileError(at, "The control data of " + kind + " is its frame creation flags; "
                                           "CTLDATA cannot replace them");
                if (ctldata_given)
                    throw CompileError(at, "This control already has its CTLDATA");
                ctldata_given = true;
                std::vector<std::uint8_t> data;
                do {
                    const Location value_at = Peek().at;
                    if (Peek().kind == TokenKind::String) {
                        const std::string text = DecodeString(Take(), codepage_);
                        Grow(text.size() + 1, value_at);
                        data.insert(data.end(), text.begin(), text.end());
                        data.push_back(0);
                    } else {
                        Grow(2, value_at);
                        const Value v = Expression();
                        PutU16(data, static_cast<std::uint32_t>(InRange(v, -0x8000, 0xFFFF, "A CTLDATA word")) & 0xFFFF);
                    }
                } while (TakeComma());
                item.control_data = std::move(data);
            } else {
                throw CompileError(t.at, "Expected DIALOG, FRAME, WINDOW, CONTROL, PRESPARAMS or CTLDATA here, not " +
                                             Describe(t));
            }
        }
    }

    // Menus.

    Resource Menu()
    {
        const Location at = Take().at;
        const std::uint16_t id = ResourceId("a menu");
        CheckUnique(RT_MENU, id, at, "Menu");
        StartResource("The menu", templates::kMenuHeaderSize);
        templates::MenuTemplate menu;
        menu.codepage = codepage_;
        MenuItems(menu.items, OpenBlock("the menu"), 1);
        Resource resource{RT_MENU, id, {}};
        std::string error;
        if (!templates::WriteMenuTemplate(menu, resource.bytes, error))
            throw CompileError(at, "Menu " + std::to_string(id) + " cannot be written: " + error);
        return resource;
    }

    void MenuItems(std::vector<MenuItem>& items, const Location& opened, int depth)
    {
        while (!AtBlockClose(opened)) {
            const Token statement = Take();
            const bool submenu = IsKeyword(statement, "SUBMENU");
            if (!submenu && !IsKeyword(statement, "MENUITEM"))
                throw CompileError(statement.at, "Expected MENUITEM or SUBMENU here, not " + Describe(statement));
            if (items.size() == 0xFFFF)
                throw CompileError(statement.at, "A menu holds at most 65535 items");
            Grow(7, statement.at); // style, attributes, id and the text's zero byte
            MenuItem& item = items.emplace_back();
            if (!submenu && IsKeyword(Peek(), "SEPARATOR")) {
                Take();
                item.style = MIS_SEPARATOR;
                continue;
            }
            if (Peek().kind != TokenKind::String)
                throw CompileError(Peek().at, "Expected the item's text in quotes here, not " + Describe(Peek()));
            const Token text = Take();
            item.text = DecodeString(text, codepage_);
            Grow(item.text.size(), text.at);
            if (item.text.find('\0') != std::string::npos)
                throw CompileError(text.at, "A menu item's text cannot hold a zero byte");
            ExpectComma("the id");
            item.id = U16(Expression(), "A menu item id");
            item.style = MIS_TEXT;
            if (TakeComma()) {
                const Value style = Expression();
                item.style = U16(style, "A menu item style");
                if (!submenu && (item.style & MIS_SUBMENU))
                    throw CompileError(style.at, "A MENUITEM has no submenu; use SUBMENU for MIS_SUBMENU");
                if (TakeComma())
                    item.attributes = U16(Expression(), "Menu item attributes");
            }
            if (submenu) {
                if (depth >= templates::kMaxMenuDepth)
                    throw CompileError(statement.at, "Menus nest at most " + std::to_string(templates::kMaxMenuDepth) +
                                                         " levels deep");
                Grow(templates::kMenuHeaderSize, statement.at);
                item.style |= MIS_SUBMENU;
                item.submenu_codepage = codepage_;
                std::vector<MenuItem> children;
                MenuItems(children, OpenBlock("the submenu"), depth + 1);
                items.back().submenu = std::move(children);
            }
        }
    }

    Preprocessor pp_;
    Token next_;
    bool peeked_ = false;
    std::uint16_t codepage_ = kDefaultCodepage;
    int expression_depth_ = 0;
    int window_depth_ = 0;
    std::size_t building_ = 0; // bytes of the resource being built, at least
    const char* building_what_ = "";
    // Type and id of each resource so far, with the place of its definition.
    std::map<std::pair<std::uint16_t, std::uint16_t>, Location> defined_;
};

} // namespace

CompiledScript CompileScript(const std::string& path, const std::vector<std::string>& include_dirs)
{
    // The compiler lives for this one call, so no code page or defined name passes from one script
    // to another.
    return ScriptCompiler(path, include_dirs).Run();
}

} // namespace pm::rc
