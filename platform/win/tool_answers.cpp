#include "tool_answers.h"

#include "desktop_channel.h"
#include "owner_thread.h"
#include "window_registry.h"

#include <pm/win.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pm::win {
namespace {

using namespace protocol;

// Adds hwnd and its descendants to nodes, and to edits the nodes whose text is their control's.
void AppendTree(const WindowTree& tree, HWND hwnd, std::vector<TreeNode>& nodes, std::vector<std::size_t>& edits)
{
    auto w = tree.Find(hwnd);
    if (!w)
        return;
    const std::uint8_t check = w->hooks.tree_check_state ? w->hooks.tree_check_state(*w) : 0xFF;
    if (w->hooks.whole_text)
        edits.push_back(nodes.size());
    nodes.push_back(TreeNode{w->hwnd, w->parent, w->style, w->class_name, w->id, w->x, w->y, w->cx, w->cy,
                             static_cast<std::uint8_t>((w->style & WS_VISIBLE) != 0),
                             static_cast<std::uint8_t>((w->style & WS_DISABLED) == 0), check, w->text});
    for (HWND child : w->children)
        AppendTree(tree, child, nodes, edits);
}

// The whole text of a window, as its procedure gives it, an edit control's whole content; nothing
// when it is larger than any message. The platform's query carries at most 64 KiB less one byte; a
// longer text is the window's own, kept whole by the default procedure.
std::optional<std::string> WholeText(HWND hwnd)
{
    const auto whole_text = HooksOf(hwnd).whole_text;
    if (auto content = whole_text ? whole_text(hwnd) : std::nullopt) {
        if (content->size() > kMaxBulk)
            return std::nullopt;
        return content;
    }
    WNDPARAMS length{WPM_CCHTEXT, 0, nullptr};
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &length, nullptr))
        return std::string();
    if (length.cchText == 0xFFFF)
        return Registry().Read([&](const WindowTree& tree) -> std::optional<std::string> {
            auto w = tree.Find(hwnd);
            if (w && w->text.size() > kMaxBulk)
                return std::nullopt;
            return w ? w->text : std::string();
        });
    std::string text(length.cchText + 1u, '\0');
    WNDPARAMS wp{WPM_TEXT | WPM_CCHTEXT, static_cast<USHORT>(text.size()), text.data()};
    if (!WinSendMsg(hwnd, WM_QUERYWINDOWPARAMS, &wp, nullptr))
        return std::string();
    text.resize(std::min<std::size_t>(wp.cchText, length.cchText));
    return text;
}

// The menus of hwnd answer: its own class's when it is a menu, else its FID_MENU's or FID_SYSMENU's.
MenuChoice ChooseMenuByTexts(HWND hwnd, const std::vector<std::string>& texts)
{
    for (const HWND menu : {hwnd, WinWindowFromID(hwnd, FID_MENU), WinWindowFromID(hwnd, FID_SYSMENU)})
        if (const auto choose = HooksOf(menu).choose_by_texts)
            return choose(hwnd, texts);
    return MenuChoice::kMissing;
}

// An answer goes whole, or as its status alone when it is larger than the largest message.
template <class Answer> void SendAnswer(Answer answer)
{
    if (!SendToDesktop(answer)) {
        answer = Answer{answer.req, kTooLarge, {}};
        SendToDesktop(answer);
    }
}

// A tree's edit controls keep their text in the control, not in the window: each one's whole text
// is asked on its own thread, one thread after the other, and the tree goes when all have answered.
// The other windows' texts are the registry's, read at once, so that a tree without an edit
// control is answered even while its program is busy.
void SendTree(std::shared_ptr<Tree> reply, std::vector<std::size_t> edits)
{
    while (!edits.empty()) {
        const HWND first = reply->nodes[edits.front()].hwnd;
        const auto queue = Registry().QueueOf(first);
        if (queue && RunOnOwner(first, [reply, edits, queue]() mutable {
                std::vector<std::size_t> others;
                for (const std::size_t i : edits) {
                    TreeNode& node = reply->nodes[i];
                    if (Registry().QueueOf(node.hwnd) != queue) {
                        others.push_back(i);
                        continue;
                    }
                    auto text = WholeText(node.hwnd);
                    if (!text) {
                        *reply = Tree{reply->req, kTooLarge, {}};
                        others.clear();
                        break;
                    }
                    node.text = std::move(*text);
                }
                SendTree(std::move(reply), std::move(others));
            }))
            return;
        // Gone meanwhile: the tree says what the registry said.
        edits.erase(edits.begin());
    }
    SendAnswer(std::move(*reply));
}

} // namespace

void AnswerSetPos(const DoSetPos& m)
{
    const bool queued = RunOnOwner(m.hwnd, [m] {
        const BOOL ok = WinSetWindowPos(m.hwnd, 0, static_cast<SHORT>(m.x), static_cast<SHORT>(m.y),
                                        static_cast<SHORT>(m.cx), static_cast<SHORT>(m.cy),
                                        m.flags & (SWP_MOVE | SWP_SIZE));
        SendToDesktop(Done{m.req, static_cast<std::uint8_t>(ok ? kOk : kNotFound)});
    });
    if (!queued)
        SendToDesktop(Done{m.req, kNotFound});
}

void AnswerQueryTree(const DoQueryTree& m)
{
    auto reply = std::make_shared<Tree>(Tree{m.req, kOk, {}});
    std::vector<std::size_t> edits;
    Registry().Read([&](const WindowTree& tree) { AppendTree(tree, m.hwnd, reply->nodes, edits); });
    if (reply->nodes.empty())
        reply->status = kNotFound;
    if (m.without_contents)
        edits.clear(); // each edit field with its window text, as the registry has it
    SendTree(std::move(reply), std::move(edits));
}

void AnswerQueryText(const DoQueryText& m)
{
    HWND target = m.hwnd;
    if (m.has_id)
        target = Registry().Read([&](const WindowTree& tree) -> HWND {
            for (auto& [hwnd, w] : tree.windows())
                if (w->id == m.id && hwnd != m.hwnd && tree.IsDescendant(hwnd, m.hwnd))
                    return hwnd;
            return 0;
        });
    const bool queued = target && RunOnOwner(target, [req = m.req, target] {
        auto text = WholeText(target);
        if (!text)
            SendToDesktop(Text{req, kTooLarge, {}});
        else
            SendAnswer(Text{req, kOk, std::move(*text)});
    });
    if (!queued)
        SendToDesktop(Text{m.req, kNotFound, {}});
}

void AnswerChooseMenu(DoChooseMenu& m)
{
    std::vector<std::string> texts;
    for (auto& item : m.path)
        texts.push_back(std::move(item.text));
    const bool queued = RunOnOwner(m.hwnd, [req = m.req, hwnd = m.hwnd, texts = std::move(texts)] {
        const auto choice = ChooseMenuByTexts(hwnd, texts);
        SendToDesktop(Done{req, static_cast<std::uint8_t>(choice == MenuChoice::kChosen    ? kOk
                                                          : choice == MenuChoice::kDisabled ? kRefused
                                                                                            : kNotFound)});
    });
    if (!queued)
        SendToDesktop(Done{m.req, kNotFound});
}

void AnswerClose(const DoClose& m)
{
    const bool queued = RunOnOwner(m.hwnd, [m] {
        const bool frame = Registry().Read([&](const WindowTree& tree) {
            auto w = tree.Find(m.hwnd);
            return w && w->hooks.frame;
        });
        if (frame)
            WinPostMsg(m.hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        SendToDesktop(Done{m.req, static_cast<std::uint8_t>(frame ? kOk : kRefused)});
    });
    if (!queued)
        SendToDesktop(Done{m.req, kNotFound});
}

} // namespace pm::win
