// pmctl: the desktop's command-line tool. Each verb is one function below that speaks to the
// desktop through the same protocol as every PM program; main, at the end, maps verbs to them.
//
// Exit status: 0 done, 1 not found, refused or timed out, 2 usage.
#include "code_page.h"
#include "regular_file.h"
#include "connection_to_desktop.h"
#include "keys.h"
#include "packet_socket.h"

#include <pm/win.h>

#include <CLI/CLI.hpp>
#include <cairo.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pm::protocol;
using Received = ToolConnection::Received;

// How long the desktop, or a window's program through it, is given to answer (--answer-timeout).
double g_answer_seconds = 5;
// How long the desktop is given at most to show that it still answers, once a program has not.
constexpr double kProbeSeconds = 2;

// Texts of windows are in the system code page; people and terminals speak UTF-8. --raw passes the
// code page's bytes unchanged, both ways.
bool g_raw = false;
// A title that several windows have names the topmost of them only when asked for (--first): keys
// typed to a title must not reach another program's window of the same name unseen.
bool g_first = false;

// Thrown to end a command from any depth. It does not derive from std::exception, so a handler for
// that type lets it pass.
struct Failure {
    int status;
    std::string message;
};

// A window's text as the terminal shows it.
std::string Shown(const std::string& text)
{
    return g_raw ? text : pm::text::CodePage::System().ToUtf8(text);
}

// A text from the command line in the system code page; what the page lacks is refused by name.
// "cannot <verb> <the character><after>: why".
std::string InCodePage(const std::string& text, const std::string& verb, const std::string& after = "")
{
    if (g_raw)
        return text;
    const pm::text::Encoded encoded = pm::text::CodePage::System().FromUtf8(text);
    const std::string cannot = "cannot " + verb + " " + encoded.Describe() + after;
    if (encoded.not_utf8)
        throw Failure{2, cannot + " (--raw takes the code page's bytes)"};
    if (!encoded.ok())
        throw Failure{2, cannot + ": it has no form in code page " + std::to_string(pm::text::kSystemCodePage)};
    return encoded.bytes;
}

// Nothing listens at the desktop's socket: no desktop runs there (yet).
struct NoDesktop : Failure {};

// Always eight lower-case digits, so 18 gives 0x00000012. CmdWait compares handles in this form,
// so a change here changes what it matches.
std::string Hex(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

class Desktop {
public:
    Desktop()
    {
        std::string error;
        const std::string path = DesktopSocketPath(error);
        if (path.empty())
            throw Failure{1, error};
        connection_ = std::make_unique<ToolConnection>(path, error);
        if (connection_->absent())
            throw NoDesktop{{1, error}};
        if (!connection_->is_open())
            throw Failure{1, error};
    }

    // Numbers start at 1. 0 stays free for messages without a number: Ask reads it from those, and
    // SendKey sends it where no answer is awaited.
    std::uint32_t NextReq() { return next_req_++; }

    // Sends a request that the desktop answers itself and returns the answer that carries its number.
    Received Ask(const ToDesktop& request, std::uint32_t req) { return Ask(request, req, g_answer_seconds); }

    // The same for a request that the desktop forwards to the program of window hwnd (named name).
    // When no answer comes, the desktop is asked something of its own: if it answers, the program
    // is the one that did not.
    Received AskProgram(const ToDesktop& request, std::uint32_t req, std::uint32_t hwnd, const std::string& name)
    {
        try {
            return Ask(request, req, g_answer_seconds);
        } catch (const Unanswered&) {
            const auto probe = NextReq();
            auto r = Ask(ListWindows{probe}, probe, std::min(g_answer_seconds, kProbeSeconds));
            std::string process;
            for (const auto& w : std::get<WindowList>(r.message).windows)
                if (SlotOf(w.hwnd) == SlotOf(hwnd))
                    process = " (process " + std::to_string(w.pid) + ")";
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", g_answer_seconds);
            throw Failure{1, "the program of window " + name + process + " did not answer within " + seconds +
                                 " seconds"};
        }
    }

private:
    struct Unanswered : Failure {};

    Received Ask(const ToDesktop& request, std::uint32_t req, double timeout_s)
    {
        if (!connection_->Send(request)) {
            if (auto r = connection_->Receive(0); r && std::holds_alternative<Refused>(r->message))
                throw Failure{1, "the desktop refused the connection: " + std::get<Refused>(r->message).reason};
            throw Failure{1, "the desktop closed the connection"};
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(timeout_s));
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw Unanswered{{1, "the desktop did not answer in time"}};
            auto received = connection_->Receive(static_cast<int>(left.count()));
            if (!received) {
                if (connection_->closed())
                    throw Failure{1, "the desktop closed the connection"};
                continue;
            }
            if (auto* refused = std::get_if<Refused>(&received->message))
                throw Failure{1, "the desktop refused the connection: " + refused->reason};
            const std::uint32_t got = std::visit(
                [](const auto& m) -> std::uint32_t {
                    if constexpr (requires { m.req; })
                        return m.req;
                    else
                        return 0;
                },
                received->message);
            if (got == req)
                return std::move(*received);
        }
    }

public:
    void Expect(std::uint8_t status, const std::string& what, const std::string& refused = {})
    {
        // This status has its own text whatever the caller passes, because the window or item
        // named in the other texts is not at fault. The shift by 20 turns bytes into MiB.
        if (status == kTooLarge)
            throw Failure{1, "the answer is larger than the " + std::to_string(kMaxBulk >> 20) +
                                 " MiB that the desktop carries"};
        // A refusal for which the caller gave no text falls through to the general one below.
        if (status == kRefused && !refused.empty())
            throw Failure{1, refused};
        if (status != kOk)
            throw Failure{1, what};
    }

    std::vector<WindowInfo> Windows()
    {
        const auto req = NextReq();
        auto r = Ask(ListWindows{req}, req);
        auto& list = std::get<WindowList>(r.message);
        Expect(list.status, "the desktop did not list its windows");
        return std::move(list.windows);
    }

    // A handle's value, when name is one (0x...).
    static std::optional<std::uint32_t> Handle(const std::string& name)
    {
        if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
            try {
                std::size_t used = 0;
                const unsigned long value = std::stoul(name, &used, 16);
                if (used == name.size() && value <= 0xFFFFFFFFul)
                    return static_cast<std::uint32_t>(value);
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    }

    // A window by its exact title or its handle (0x...).
    std::uint32_t Resolve(const std::string& name)
    {
        if (const auto hwnd = Handle(name))
            return *hwnd;
        return Titled(Windows(), name);
    }

    // A window that must exist now, found without fetching any window's text: a title or a
    // top-level handle by the desktop's list, a child's handle by its program's tree of that
    // window alone, without an edit field's content.
    std::uint32_t ResolveExisting(const std::string& name)
    {
        auto windows = Windows();
        const auto handle = Handle(name);
        if (!handle)
            return Titled(std::move(windows), name);
        for (const auto& w : windows)
            if (w.hwnd == *handle)
                return w.hwnd;
        const auto req = NextReq();
        auto r = AskProgram(QueryTree{req, *handle, 1}, req, *handle, name);
        Expect(std::get<Tree>(r.message).status, "no window " + name);
        return *handle;
    }

private:
    // The window of the list titled name: the only one, or with --first the topmost.
    std::uint32_t Titled(std::vector<WindowInfo> windows, const std::string& name)
    {
        std::vector<WindowInfo> matches;
        for (auto& w : windows)
            if (Shown(w.title) == name)
                matches.push_back(std::move(w));
        if (matches.empty())
            throw Failure{1, "no window is titled \"" + name + "\""};
        if (matches.size() > 1 && !g_first) {
            std::string which;
            for (const auto& w : matches)
                which += (which.empty() ? "" : ", ") + Hex(w.hwnd) + " (process " + std::to_string(w.pid) + ", class " +
                         Shown(w.class_name) + ")";
            throw Failure{1, std::to_string(matches.size()) + " windows are titled \"" + name + "\": " + which +
                                 "; name one by its handle, or give --first for the topmost"};
        }
        return matches.front().hwnd;
    }

public:
    ToolConnection& connection() { return *connection_; }

private:
    std::unique_ptr<ToolConnection> connection_;
    std::uint32_t next_req_ = 1;
};

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) { // JSON is UTF-8, with --raw too
            out += pm::text::CodePage::System().Utf8(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// A frame listed in the task list: made with FCF_TASKLIST, which its style shows as FS_TASKLIST.
bool InTaskList(const WindowInfo& w) { return w.class_name == "#1" && (w.style & FS_TASKLIST); }

int CmdWindows(bool json, bool tasklist_only)
{
    Desktop desktop;
    auto windows = desktop.Windows();
    if (tasklist_only)
        std::erase_if(windows, [](const WindowInfo& w) { return !InTaskList(w); });
    if (json)
        std::cout << "[";
    bool first = true;
    for (const auto& w : windows) {
        if (json) {
            std::cout << (first ? "" : ",") << "{\"handle\":" << JsonString(Hex(w.hwnd)) << ",\"pid\":" << w.pid
                      << ",\"class\":" << JsonString(w.class_name) << ",\"visible\":" << Bool(w.visible)
                      << ",\"active\":" << Bool(w.active) << ",\"x\":" << w.x << ",\"y\":" << w.y
                      << ",\"cx\":" << w.cx << ",\"cy\":" << w.cy << ",\"tasklist\":" << Bool(InTaskList(w))
                      << ",\"text\":" << JsonString(w.title) << "}";
        } else {
            std::cout << Hex(w.hwnd) << '\t' << w.pid << '\t' << w.class_name << '\t' << int{w.visible} << '\t'
                      << int{w.active} << '\t' << w.x << '\t' << w.y << '\t' << w.cx << '\t' << w.cy << '\t' << Shown(w.title)
                      << '\n';
        }
        first = false;
    }
    if (json)
        std::cout << "]\n";
    return 0;
}

// Prints the node at index, then calls itself for each later node that names it as parent. The
// nodes must therefore list a parent before its children.
void PrintTreeJson(const std::vector<TreeNode>& nodes, std::size_t index)
{
    const TreeNode& n = nodes[index];
    std::cout << "{\"handle\":" << JsonString(Hex(n.hwnd)) << ",\"class\":" << JsonString(n.class_name)
              << ",\"id\":" << n.id << ",\"style\":" << JsonString(Hex(n.style)) << ",\"x\":" << n.x << ",\"y\":" << n.y
              << ",\"cx\":" << n.cx << ",\"cy\":" << n.cy << ",\"visible\":" << Bool(n.visible)
              << ",\"enabled\":" << Bool(n.enabled);
    // 0xFF marks a window without a check state: JSON leaves the member out, and the text form in
    // CmdTree prints "-".
    if (n.checked != 0xFF)
        std::cout << ",\"checked\":" << int{n.checked};
    std::cout << ",\"text\":" << JsonString(n.text) << ",\"children\":[";
    bool first = true;
    // Starting behind the node itself makes the index grow with each call, so the recursion ends
    // even if the parent handles form a ring.
    for (std::size_t i = index + 1; i < nodes.size(); ++i)
        if (nodes[i].parent == n.hwnd) {
            std::cout << (first ? "" : ",");
            PrintTreeJson(nodes, i);
            first = false;
        }
    std::cout << "]}";
}

int CmdTree(const std::string& window, bool json)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    const auto req = desktop.NextReq();
    auto r = desktop.AskProgram(QueryTree{req, hwnd, 0}, req, hwnd, window);
    const auto& tree = std::get<Tree>(r.message);
    desktop.Expect(tree.status, "no window " + window);
    if (json) {
        PrintTreeJson(tree.nodes, 0);
        std::cout << "\n";
        return 0;
    }
    std::vector<std::pair<std::uint32_t, int>> depth_of; // handle, depth
    for (const auto& n : tree.nodes) {
        int depth = 0;
        for (const auto& [h, d] : depth_of)
            if (h == n.parent)
                depth = d + 1;
        depth_of.emplace_back(n.hwnd, depth);
        std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << Hex(n.hwnd) << '\t' << n.class_name
                  << '\t' << n.id << '\t' << Hex(n.style) << '\t' << n.x << '\t' << n.y << '\t' << n.cx << '\t' << n.cy
                  << '\t' << (n.checked == 0xFF ? std::string("-") : std::to_string(n.checked)) << '\t'
                  << int{n.enabled} << '\t' << Shown(n.text) << '\n';
    }
    return 0;
}

int CmdText(const std::string& window, std::optional<int> id, bool json)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    const auto req = desktop.NextReq();
    auto r = desktop.AskProgram(QueryText{req, hwnd, static_cast<std::uint16_t>(id.value_or(0)), id.has_value()}, req,
                                hwnd, window);
    const auto& text = std::get<Text>(r.message);
    desktop.Expect(text.status, id ? "window " + window + " has no window with id " + std::to_string(*id)
                                   : "no window " + window);
    if (json) {
        std::cout << "{\"handle\":\"" << Hex(hwnd) << "\"";
        if (id)
            std::cout << ",\"id\":" << *id;
        std::cout << ",\"text\":" << JsonString(text.text) << "}\n";
        return 0;
    }
    const std::string shown = Shown(text.text);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return 0;
}

void SendKey(Desktop& desktop, std::uint32_t to, const KeyEvent& k, bool wait)
{
    // Number 0 asks for no answer: the key is sent and the function returns, and only a failed
    // send is noticed. With wait set, the desktop's answer is awaited and its status checked.
    const std::uint32_t req = wait ? desktop.NextReq() : 0;
    const InjectKey key{req, to, k.fs, 1, k.scan, k.ch, k.vk};
    if (!wait) {
        if (!desktop.connection().Send(key))
            throw Failure{1, "the desktop closed the connection"};
        return;
    }
    auto r = desktop.Ask(key, req);
    desktop.Expect(std::get<Done>(r.message).status, "no window has the focus",
                   "the key is refused: a system-modal window is up, and only it takes keys");
}

int CmdKey(const std::optional<std::string>& to_name, const std::vector<std::string>& names, bool down, bool up)
{
    // All names are translated before the connection is made, so a wrong third name does not leave
    // the first two keys pressed in some window.
    std::vector<KeyEvent> keys;
    for (const auto& name : names) {
        KeyEvent k;
        if (!KeyFromName(name, k))
            throw Failure{2, "unknown key \"" + name + "\""};
        keys.push_back(k);
    }
    Desktop desktop;
    // 0 stands for no window named, in which case the desktop picks the one that gets the keys.
    const std::uint32_t to = to_name ? desktop.ResolveExisting(*to_name) : 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Only the last event is waited for, which keeps the program from ending before the
        // desktop has answered it. With --down that is the last key-down, otherwise the last
        // key-up: two keys go out as down, up, down, up, and the fourth waits.
        const bool last = i + 1 == keys.size();
        if (!up)
            SendKey(desktop, to, keys[i], last && down);
        if (!down)
            SendKey(desktop, to, KeyUp(keys[i]), last);
    }
    return 0;
}

int CmdType(const std::optional<std::string>& to_name, const std::string& text)
{
    std::vector<KeyEvent> keys;
    for (char c : InCodePage(text, "type")) {
        KeyEvent k;
        if (!KeyFromChar(c, k))
            throw Failure{2, "cannot type " + pm::text::CodePointName(static_cast<unsigned char>(c)) +
                                 ": no key types it"};
        keys.push_back(k);
    }
    Desktop desktop;
    const std::uint32_t to = to_name ? desktop.ResolveExisting(*to_name) : 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SendKey(desktop, to, keys[i], false);
        SendKey(desktop, to, KeyUp(keys[i]), i + 1 == keys.size());
    }
    return 0;
}

// Drops the tildes that mark mnemonics, so "~Open" and "Open" compare equal. The copy is taken by
// value because the erase changes it in place.
std::string WithoutTildes(std::string text)
{
    std::erase(text, '~');
    return text;
}

// Clicks the middle of the window, or of its descendant with that id or window text (an edit field's
// content is not fetched: an edit field is named by its id). A top-level window is
// activated first, so that the click reaches it even where another window covers it; the press
// then goes to the desktop as a pointer event and lands as a real click does.
int CmdClick(const std::string& window, const std::optional<int>& id, const std::optional<std::string>& text)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    const auto req = desktop.NextReq();
    auto r = desktop.AskProgram(QueryTree{req, hwnd, 1}, req, hwnd, window);
    const auto& nodes = std::get<Tree>(r.message).nodes;
    desktop.Expect(std::get<Tree>(r.message).status, "no window " + window);
    std::size_t target = 0;
    if (id || text) {
        target = nodes.size();
        for (std::size_t i = 1; i < nodes.size() && target == nodes.size(); ++i)
            if ((id && nodes[i].id == *id) || (text && WithoutTildes(Shown(nodes[i].text)) == WithoutTildes(*text)))
                target = i;
        if (target == nodes.size())
            throw Failure{1, "window " + window + " has no control " +
                                 (id ? "with id " + std::to_string(*id) : "with the text \"" + *text + "\"")};
    }
    std::int32_t x = nodes[target].cx / 2, y = nodes[target].cy / 2;
    std::size_t steps = 0;
    for (std::uint32_t at = nodes[target].hwnd; at != hwnd; ++steps) {
        // The owner's answer is checked, not trusted: every step up must stay inside the tree.
        auto it = std::find_if(nodes.begin(), nodes.end(), [&](const TreeNode& n) { return n.hwnd == at; });
        if (it == nodes.end() || it == nodes.begin() || steps == nodes.size())
            throw Failure{1, "the program of window " + window + " described its windows inconsistently"};
        // A disabled control takes no click, so the click is refused.
        if (!it->enabled)
            throw Failure{1, "the control of window " + window + " is disabled"};
        x += it->x;
        y += it->y;
        at = it->parent;
    }
    const auto activate = desktop.NextReq();
    desktop.Ask(Activate{activate, hwnd}, activate); // not found: a child window, clicked where it is
    for (std::uint16_t msg : {std::uint16_t{WM_MOUSEMOVE}, std::uint16_t{WM_BUTTON1DOWN}, std::uint16_t{WM_BUTTON1UP}}) {
        const auto press = desktop.NextReq();
        auto done = desktop.Ask(InjectPointer{press, hwnd, msg, x, y}, press);
        desktop.Expect(std::get<Done>(done.message).status, "no window " + window + " under the pointer",
                       "the window under the pointer takes no input: it is disabled and owns no enabled "
                       "window, or a system-modal window is up");
    }
    return 0;
}

int CmdMenu(const std::string& window, const std::vector<std::string>& items)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    ChooseMenu request{desktop.NextReq(), hwnd, {}};
    std::string way;
    for (const auto& item : items) {
        request.path.push_back(ItemText{InCodePage(item, "choose")});
        way += (way.empty() ? "" : " > ") + item;
    }
    auto r = desktop.AskProgram(request, request.req, hwnd, window);
    const auto status = std::get<Done>(r.message).status;
    if (status != kRefused) {
        desktop.Expect(status, "window " + window + " has no menu item " + way);
        return 0;
    }
    // Refused: the item is disabled, or the window or its menu, which its tree tells.
    std::string disabled = "the menu item " + way + " of window " + window + " is disabled";
    const auto req = desktop.NextReq();
    auto t = desktop.AskProgram(QueryTree{req, hwnd, 1}, req, hwnd, window);
    const auto& nodes = std::get<Tree>(t.message).nodes;
    if (!nodes.empty() && !nodes[0].enabled)
        disabled = "window " + window + " is disabled (a window it owns, such as a message box, may be up), "
                   "so its menu takes no choice";
    else if (std::any_of(nodes.begin(), nodes.end(), [](const TreeNode& n) { return n.class_name == "#4" && !n.enabled; }))
        disabled = "the menu of window " + window + " is disabled";
    throw Failure{1, disabled};
}

int CmdActivate(const std::string& window)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    const auto req = desktop.NextReq();
    auto r = desktop.Ask(Activate{req, hwnd}, req);
    // Here a failed activation is the command's failure; CmdClick makes the same request and
    // ignores the status.
    desktop.Expect(std::get<Done>(r.message).status, "no top-level window " + window,
                   "window " + window + " cannot be activated: it is hidden, a popup, disabled with no enabled window "
                   "of its own, or a system-modal window is up");
    return 0;
}

int CmdMoveSize(const std::string& window, std::uint16_t flags, int a, int b)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    const auto req = desktop.NextReq();
    const MoveSize request{req, hwnd, flags, flags == SWP_MOVE ? a : 0, flags == SWP_MOVE ? b : 0,
                           flags == SWP_SIZE ? a : 0, flags == SWP_SIZE ? b : 0};
    auto r = desktop.AskProgram(request, req, hwnd, window);
    desktop.Expect(std::get<Done>(r.message).status, "no window " + window);
    return 0;
}

int CmdClose(const std::string& window)
{
    Desktop desktop;
    const auto hwnd = desktop.Resolve(window);
    const auto req = desktop.NextReq();
    auto r = desktop.AskProgram(Close{req, hwnd}, req, hwnd, window);
    desktop.Expect(std::get<Done>(r.message).status, "no window " + window, "window " + window + " is not a frame");
    return 0;
}

// A window whose title is the name (or, with prefix, starts with it), or whose handle it is. Where
// no desktop runs, no window is: a wait for one waits for a desktop too, and one that ends while
// it is watched takes its windows with it.
int CmdWait(const std::string& window, bool gone, bool prefix, double timeout_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    std::optional<Desktop> desktop;
    for (;;) {
        bool present = false;
        try {
            if (!desktop)
                desktop.emplace();
            for (const auto& w : desktop->Windows())
                if (Shown(w.title) == window || Hex(w.hwnd) == window || (prefix && Shown(w.title).starts_with(window)))
                    present = true;
        } catch (const NoDesktop&) {
        } catch (const Failure&) {
            if (!desktop || !desktop->connection().PeerGone())
                throw;
            desktop.reset();
        }
        if (present != gone)
            return 0;
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string which = prefix ? "window whose title starts with \"" + window + "\"" : "window \"" + window + "\"";
            throw Failure{1, gone ? "a " + which + " is still there" : "no " + which + " appeared"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int CmdScreenshot(const std::string& file)
{
    Desktop desktop;
    const auto req = desktop.NextReq();
    auto r = desktop.Ask(Screenshot{req}, req);
    const auto* image = std::get_if<Image>(&r.message);
    // The pixels are not in the message but in memory behind the descriptor that came with it, so
    // an answer without one is of no use.
    if (!image || !r.fd)
        throw Failure{1, "the desktop could not make a screenshot"};
    // Widened before the multiplication, so that it is not done in 32 bits. A stride of 4096 and
    // 768 rows need 3,145,728 bytes.
    const std::size_t size = static_cast<std::size_t>(image->stride) * image->height;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, r.fd.get(), 0);
    if (data == MAP_FAILED)
        throw Failure{1, "the screenshot cannot be mapped"};
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), CAIRO_FORMAT_RGB24,
                                            static_cast<int>(image->width), static_cast<int>(image->height),
                                            static_cast<int>(image->stride));
    // A surface that cairo could not create carries its error, and the write returns it, so this
    // one status covers both steps.
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    // The surface uses the mapped pixels directly and does not own them, so it has to go before
    // the mapping does.
    cairo_surface_destroy(surface);
    ::munmap(data, size);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Failure{1, "cannot write " + file + ": " + cairo_status_to_string(status)};
    return 0;
}

int CmdHooks(bool json)
{
    Desktop desktop;
    const auto req = desktop.NextReq();
    auto r = desktop.Ask(QueryHooks{req}, req);
    const auto& hooks = std::get<Hooks>(r.message).hooks;
    if (json)
        std::cout << "[";
    bool first = true;
    for (const auto& h : hooks) {
        if (json)
            std::cout << (first ? "" : ",") << "{\"module\":" << JsonString(h.module)
                      << ",\"entry\":" << JsonString(h.entry) << ",\"pid\":" << h.pid << "}";
        else
            std::cout << h.module << '\t' << h.entry << '\t' << h.pid << '\n';
        first = false;
    }
    if (json)
        std::cout << "]\n";
    // Beside the listing, which scripts read: which keys of the session's other programs they hear.
    const std::uint8_t host_keys = std::get<Hooks>(r.message).host_keys;
    std::cerr << "host keys: "
              << (host_keys == kHostKeysOff ? "off" : host_keys == kHostKeysAll ? "all (typed characters too)" : "keys (those that type nothing)")
              << '\n';
    return 0;
}

// The desktop's clipboard: printed raw (JSON: {"text": ...}), or set from the text or a file's bytes.
int CmdClipboard(const std::optional<std::string>& set, const std::optional<std::string>& set_file, bool json)
{
    std::optional<std::string> text = set;
    // A UTF-8 character is at most three bytes of a code page 850 character.
    const std::size_t bound = g_raw ? kMaxClipboard : 3 * kMaxClipboard;
    if (set_file && *set_file != "-") {
        // A regular file only, its size checked before a byte is read: a FIFO would wait for a
        // writer, and a file past the bound is refused without reading it.
        text.emplace();
        std::string error;
        if (!pm::files::ReadRegularFile(*set_file, bound, *text, error))
            throw Failure{1, "cannot read " + *set_file + ": " + error};
    } else if (set_file) {
        std::FILE* in = stdin;
        text.emplace();
        char buffer[65536];
        // Read no further than one byte past the bound: that is enough to refuse it.
        for (std::size_t n; text->size() <= bound && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            text->append(buffer, n);
        // A folder opens and fails at its first read: the read's reason, before closing can change it.
        const int read_error = std::ferror(in) ? errno : 0;
        if (read_error)
            throw Failure{1, "cannot read " + *set_file + ": " + std::strerror(read_error)};
    }
    if (text) {
        const std::string unchanged = "; the clipboard is unchanged";
        if (text->size() <= bound)
            text = InCodePage(*text, "put", " on the clipboard");
        if (text->size() > kMaxClipboard)
            throw Failure{1, "the text is larger than the " + std::to_string(kMaxClipboard) +
                                 " bytes that the clipboard holds" + unchanged};
        if (text->find('\0') != std::string::npos)
            throw Failure{1, "the text holds a zero byte, which no clipboard text may" + unchanged};
        Desktop desktop;
        const auto req = desktop.NextReq();
        auto r = desktop.Ask(SetClipboard{req, std::move(*text)}, req);
        desktop.Expect(std::get<Done>(r.message).status, "the desktop did not take the text" + unchanged);
        return 0;
    }
    Desktop desktop;
    const auto req = desktop.NextReq();
    auto r = desktop.Ask(QueryClipboard{req}, req);
    const auto& answer = std::get<Text>(r.message);
    // With a display the text may be another program's of the session, which answers for it.
    if (answer.status == kTimedOut)
        throw Failure{1, "the session's clipboard did not come: its owner did not answer in time"};
    if (answer.status == kTooLarge)
        throw Failure{1, "the session's clipboard text is larger than the " + std::to_string(kMaxClipboard) +
                             " bytes that the clipboard holds"};
    desktop.Expect(answer.status, "the desktop did not give its clipboard",
                   "the session's clipboard did not come: its owner would not give it as text");
    if (json)
        std::cout << "{\"text\":" << JsonString(answer.text) << "}\n";
    else {
        const std::string shown = Shown(answer.text);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"pmctl: look at and drive the desktop's windows"};
    app.require_subcommand(1);
    app.fallthrough(); // options of pmctl itself may follow the verb
    bool json = false;
    app.add_flag("--json", json, "print JSON instead of tab-separated lines");
    app.add_flag("--first", g_first, "a title that several windows have names the topmost of them");
    app.add_flag("--raw", g_raw, "texts in and out as the code page's bytes (850), not UTF-8");
    const auto position = CLI::Range(-32768, 32767);
    const auto extent = CLI::Range(0, 32767);
    const auto window_id = CLI::Range(0, 65535);
    // Seconds are decimal digits with at most one point: strtod alone would also take hex (0x10 is
    // 16), exponents, "inf" and "nan". Digits too small for a double to tell from 0 are 0.
    const auto seconds_check = [](bool positive) {
        return CLI::Validator(
            [positive](std::string& value) -> std::string {
                const std::string given = value;
                const bool decimal = std::count(value.begin(), value.end(), '.') <= 1 &&
                                     value.find_first_not_of("0123456789.") == std::string::npos &&
                                     value.find_first_of("0123456789") != std::string::npos;
                if (!decimal)
                    return "not a number of seconds (decimal digits, at most one point): " + value;
                errno = 0;
                const double v = std::strtod(value.c_str(), nullptr);
                if (errno == ERANGE && v < 1)
                    value = "0";
                else if (errno == ERANGE || v > 86400)
                    return "seconds must be from 0 to 86400, not " + value;
                if (positive && (value == "0" || v == 0))
                    return "seconds must be more than 0, not " + given;
                return "";
            },
            "");
    };
    const CLI::Validator seconds = seconds_check(false);
    app.add_option("--answer-timeout", g_answer_seconds,
                   "seconds the desktop, or a window's program, is given to answer (default 5)")
        ->check(seconds_check(true))
        ->type_name("SECONDS");

    std::string window, file, text;
    std::optional<std::string> to;
    std::optional<int> id;
    std::vector<std::string> keys;
    bool down = false, up = false, gone = false, prefix = false;
    double timeout = 10;
    int a = 0, b = 0;

    bool tasklist = false;
    auto* windows = app.add_subcommand("windows", "top-level windows");
    windows->add_flag("--tasklist", tasklist, "only the frames listed in the task list");
    auto* tree = app.add_subcommand("tree", "a window and its descendants");
    tree->add_option("WINDOW", window, "title or 0xHANDLE")->required();
    auto* text_cmd = app.add_subcommand("text", "the whole text of a window");
    text_cmd->add_option("WINDOW", window)->required();
    text_cmd->add_option("--id", id, "a descendant's id")->check(window_id);
    auto* key = app.add_subcommand("key", "press and release keys");
    key->add_option("--to", to, "the window that gets the keys");
    key->add_flag("--down", down, "the key-down half only");
    key->add_flag("--up", up, "the key-up half only");
    key->add_option("KEY", keys, "F1..F12, a-z, 0-9, Enter, Esc, Tab, Space, arrows, Home, End; shift+ ctrl+ alt+ "
                      "(alt+Esc, alt+Tab and ctrl+Esc switch windows)")
        ->required();
    auto* type = app.add_subcommand("type", "type characters");
    type->add_option("--to", to);
    type->add_option("TEXT", text)->required();
    std::optional<std::string> control_text;
    auto* click = app.add_subcommand("click", "click a window, or its child control by id or text");
    click->add_option("WINDOW", window)->required();
    auto* click_id = click->add_option("--id", id, "the control's id")->check(window_id);
    click->add_option("--text", control_text, "the control's text, tildes ignored")->excludes(click_id);
    std::vector<std::string> menu_items;
    auto* menu = app.add_subcommand("menu", "choose a menu item by the texts on its way, tildes left out");
    menu->add_option("WINDOW", window)->required();
    menu->add_option("ITEM", menu_items, "e.g. File Open...")->required()->expected(1, static_cast<int>(ItemText::kMaxCount));
    auto* activate = app.add_subcommand("activate", "make a window the active one");
    activate->add_option("WINDOW", window)->required();
    auto* move = app.add_subcommand("move", "move a window");
    move->add_option("WINDOW", window)->required();
    move->add_option("X", a)->required()->check(position);
    move->add_option("Y", b)->required()->check(position);
    auto* size = app.add_subcommand("size", "size a window");
    size->add_option("WINDOW", window)->required();
    size->add_option("CX", a)->required()->check(extent);
    size->add_option("CY", b)->required()->check(extent);
    auto* close = app.add_subcommand("close", "the system menu's Close of a frame: its client gets WM_CLOSE");
    close->add_option("WINDOW", window)->required();
    auto* wait = app.add_subcommand("wait", "wait until a window exists, or is gone");
    wait->add_option("WINDOW", window)->required();
    wait->add_flag("--gone", gone);
    wait->add_flag("--prefix", prefix, "a window whose title starts with WINDOW");
    wait->add_option("--timeout", timeout, "seconds (default 10)")->check(seconds)->type_name("SECONDS");
    auto* screenshot = app.add_subcommand("screenshot", "the whole screen as PNG");
    screenshot->add_option("FILE", file)->required();
    auto* hooks = app.add_subcommand("hooks", "the system hook chain");
    std::optional<std::string> clip_set, clip_file;
    auto* clipboard = app.add_subcommand("clipboard", "the desktop's clipboard text, or set it");
    auto* clip_set_option = clipboard->add_option("--set", clip_set, "make TEXT the clipboard's");
    clipboard->add_option("--set-file", clip_file, "make a file's bytes the clipboard's (- for standard input)")
        ->excludes(clip_set_option);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word that is no verb is named, not reported as a missing verb.
        const auto left = app.remaining();
        if (dynamic_cast<const CLI::RequiredError*>(&e) && app.get_subcommands().empty() && !left.empty() &&
            !left.front().starts_with("-")) {
            std::cerr << "pmctl: unknown command \"" << left.front() << "\"\nRun with --help for more information.\n";
            return 2;
        }
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    if (down && up) {
        std::cerr << "pmctl: --down and --up exclude each other\n";
        return 2;
    }
    try {
        if (*windows)
            return CmdWindows(json, tasklist);
        if (*tree)
            return CmdTree(window, json);
        if (*text_cmd)
            return CmdText(window, id, json);
        if (*key)
            return CmdKey(to, keys, down, up);
        if (*type)
            return CmdType(to, text);
        if (*click)
            return CmdClick(window, id, control_text);
        if (*menu)
            return CmdMenu(window, menu_items);
        if (*activate)
            return CmdActivate(window);
        if (*move)
            return CmdMoveSize(window, SWP_MOVE, a, b);
        if (*size)
            return CmdMoveSize(window, SWP_SIZE, a, b);
        if (*close)
            return CmdClose(window);
        if (*wait)
            return CmdWait(window, gone, prefix, timeout);
        if (*screenshot)
            return CmdScreenshot(file);
        if (*hooks)
            return CmdHooks(json);
        if (*clipboard)
            return CmdClipboard(clip_set, clip_file, json);
    } catch (const Failure& f) {
        std::cerr << "pmctl: " << f.message << "\n";
        return f.status;
    }
    return 2;
}
