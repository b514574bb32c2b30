// WinLoadDlg: a modeless dialog from a dialog template among a program's or a module's resources.
//
// Texts are turned from the template's code page into the system's (850), in which windows keep
// and draw theirs.
//
// Geometry. Template coordinates are dialog units of the system font (DejaVu Sans, 12 pixels to
// the em: average character width 7, height 15; see draw.h): x pixels = units * 7 / 4 and
// y pixels = units * 15 / 8, rounded. Each item's x and y are its lower-left corner in its
// parent, y up. A frame item's size is the space inside its border, title bar and action bar:
// the frame is made larger by what its frame controls take, keeps its lower-left corner where the
// template puts it, and its client (FID_CLIENT) fills that space, so a template's client of the
// frame's size fits exactly; other children of a frame are placed from the lower-left corner of
// that space.
#include "dialog.h"

#include "dialog_template.h"
#include "draw.h"
#include "frame.h"
#include "frame_layout.h"
#include "modules.h"
#include "window_registry.h"

#include <pm/win.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace pm::controls {
namespace {

using pm::templates::DialogItem;
using pm::templates::DialogTemplate;
using pm::templates::PresParam;

// Presentation parameters in the layout that WinCreateWindow takes (PRESPARAMS).
std::vector<std::uint8_t> PresParamsBlock(const std::vector<PresParam>& params)
{
    std::vector<std::uint8_t> block(sizeof(ULONG));
    auto put = [&block](ULONG v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        block.insert(block.end(), p, p + sizeof v);
    };
    for (const PresParam& p : params) {
        put(p.id);
        put(static_cast<ULONG>(p.value.size()));
        block.insert(block.end(), p.value.begin(), p.value.end());
    }
    const ULONG cb = static_cast<ULONG>(block.size() - sizeof(ULONG));
    std::memcpy(block.data(), &cb, sizeof cb);
    return block;
}

bool IsFrame(const DialogItem& item)
{
    return item.class_name.empty() && item.class_index == (reinterpret_cast<std::uintptr_t>(WC_FRAME) & 0xFFFF);
}

// Where a frame's inside lies in it: its left and bottom margins and what it adds to each size.
struct Margins {
    LONG left = 0, bottom = 0, extra_cx = 0, extra_cy = 0;
};

Margins FrameMargins(ULONG create_flags, ULONG style)
{
    // The layout is the same for any size large enough for its parts.
    constexpr LONG kProbe = 10000;
    const FrameParts parts = PartsOf(create_flags, style | FrameStyleOf(create_flags));
    const RECTL client = LayOut(parts, kProbe, kProbe).client;
    return Margins{client.xLeft, client.yBottom, kProbe - (client.xRight - client.xLeft),
                   kProbe - (client.yTop - client.yBottom)};
}

// A template's text in the system's code page, in which windows keep and draw their texts: each
// character of the template's code page becomes the same character of the system's, or "?" where
// the system's has none.
std::string InSystemCodePage(const std::string& text, USHORT codepage)
{
    if (codepage != 437)
        return text; // the system's own, and any other is taken as it
    static const auto table = [] {
        std::array<char, 128> t{};
        for (int b = 0x80; b <= 0xFF; ++b) {
            const std::string wanted = pm::draw::ToUtf8(std::string(1, static_cast<char>(b)), 437);
            t[b - 0x80] = '?';
            for (int c = 0x80; c <= 0xFF; ++c)
                if (pm::draw::ToUtf8(std::string(1, static_cast<char>(c)), pm::draw::kSystemCodePage) == wanted) {
                    t[b - 0x80] = static_cast<char>(c);
                    break;
                }
        }
        return t;
    }();
    std::string out = text;
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) >= 0x80)
            ch = table[static_cast<unsigned char>(ch) - 0x80];
    return out;
}

SHORT Px(LONG pixels) { return static_cast<SHORT>(std::clamp<LONG>(pixels, -32768, 32767)); }

class Loader {
public:
    Loader(HMODULE hmod, USHORT id_resources, USHORT codepage)
        : hmod_(hmod), id_resources_(id_resources), codepage_(codepage)
    {
    }

    // Makes the template's windows in its order, each under its parent, level by level however
    // deep; a frame is formatted once its children are made. False when a window cannot be made
    // (what was made stays in made() for the caller to destroy).
    bool MakeTree(const DialogItem& root, HWND parent, HWND owner)
    {
        struct Open {
            const DialogItem* item;
            HWND hwnd;
            Margins margins;
            std::size_t next_child;
        };
        std::vector<Open> open;
        Margins margins;
        HWND hwnd = Make(root, parent, owner, Margins{}, true, margins);
        if (!hwnd)
            return false;
        open.push_back({&root, hwnd, margins, 0});
        while (!open.empty()) {
            Open& level = open.back();
            if (level.next_child == level.item->children.size()) {
                if (IsFrame(*level.item))
                    FormatFrame(level.hwnd);
                open.pop_back();
                continue;
            }
            const DialogItem& child = level.item->children[level.next_child++];
            const HWND made = Make(child, level.hwnd, level.hwnd, level.margins, false, margins);
            if (!made)
                return false;
            open.push_back({&child, made, margins, 0});
        }
        return true;
    }

    const std::vector<HWND>& made() const { return made_; }
    const std::string& failed_class() const { return failed_class_; }

private:
    // Makes one window of the template under parent; its margins for its children come back in
    // inside. NULLHANDLE when it cannot be made.
    HWND Make(const DialogItem& item, HWND parent, HWND owner, const Margins& parent_inside, bool top, Margins& inside)
    {
        const bool frame = IsFrame(item);
        const ULONG flags = frame ? pm::templates::FrameCreationFlags(item) : 0;
        const Margins margins = frame ? FrameMargins(flags, item.style) : Margins{};
        const LONG x = pm::draw::DialogToPixelsX(item.x) + parent_inside.left;
        const LONG y = pm::draw::DialogToPixelsY(item.y) + parent_inside.bottom;
        const LONG cx = pm::draw::DialogToPixelsX(item.cx) + margins.extra_cx;
        const LONG cy = pm::draw::DialogToPixelsY(item.cy) + margins.extra_cy;

        // The class reads no more of its control data than the template holds for it.
        FRAMECDATA frame_data{sizeof(FRAMECDATA), flags, hmod_, id_resources_};
        const std::span<const std::uint8_t> control_data =
            frame ? std::span(reinterpret_cast<const std::uint8_t*>(&frame_data), sizeof frame_data)
            : item.control_data ? std::span<const std::uint8_t>(*item.control_data)
                                : std::span<const std::uint8_t>();
        std::vector<std::uint8_t> pres;
        if (item.pres_params)
            pres = PresParamsBlock(*item.pres_params);
        // A numbered text is no title: the dialog's procedure gives one.
        const std::string text = item.text_number ? std::string() : InSystemCodePage(item.text, codepage_);
        PSZ cls = item.class_name.empty()
                      ? reinterpret_cast<PSZ>(static_cast<std::uintptr_t>(0xFFFF0000u | item.class_index))
                      : const_cast<PSZ>(item.class_name.c_str());
        // The top window stays hidden until everything is in place.
        const ULONG style = top ? (item.style & ~WS_VISIBLE) : item.style;
        const HWND hwnd = pm::win::CreateWindowWithData(parent, cls, text.c_str(), style, Px(x), Px(y), Px(cx), Px(cy),
                                                        owner, HWND_BOTTOM, item.id, control_data,
                                                        pres.empty() ? nullptr : pres.data());
        if (!hwnd) {
            failed_class_ = item.class_name.empty() ? "predefined class " + std::to_string(item.class_index)
                                                    : "class \"" + item.class_name + "\"";
            return NULLHANDLE;
        }
        made_.push_back(hwnd);
        inside = margins;
        return hwnd;
    }

    HMODULE hmod_;
    USHORT id_resources_;
    USHORT codepage_;
    std::vector<HWND> made_; // in template order
    std::string failed_class_;
};

} // namespace
} // namespace pm::controls

extern "C" HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, USHORT idDlg,
                                    PVOID pCreateParams)
{
    using namespace pm::controls;
    const auto bytes = pm::FindResource(hmod, RT_DIALOG, idDlg);
    if (!bytes)
        return NULLHANDLE;
    DialogTemplate dialog;
    std::string error;
    if (!pm::templates::ParseDialogTemplate(*bytes, dialog, error)) {
        std::fprintf(stderr, "WinLoadDlg: dialog %u of module %u is not a valid dialog template: %s\n", idDlg, hmod,
                     error.c_str());
        return NULLHANDLE;
    }
    const HWND parent = hwndParent ? hwndParent : HWND_DESKTOP;
    Loader loader(hmod, idDlg, dialog.codepage);
    const bool made = loader.MakeTree(dialog.root, parent, hwndOwner);
    const HWND top = loader.made().empty() ? NULLHANDLE : loader.made().front();
    if (!made || !AdoptDialog(top, pfnDlgProc ? pfnDlgProc : WinDefDlgProc)) {
        if (!made)
            std::fprintf(stderr, "WinLoadDlg: dialog %u of module %u names %s, which cannot be made\n", idDlg, hmod,
                         loader.failed_class().c_str());
        if (top)
            WinDestroyWindow(top);
        return NULLHANDLE;
    }

    // The focus goes to the template's focus item, else to the first tab stop, else to the dialog.
    HWND focus = NULLHANDLE;
    if (dialog.focus_item < loader.made().size())
        focus = loader.made()[dialog.focus_item];
    if (!focus) {
        const auto stops = TabStops(top);
        focus = stops.empty() ? top : stops.front();
    }
    const MPARAM focus_mp = MPFROMHWND(focus);
    bool focus_taken = WinSendMsg(top, WM_INITDLG, focus_mp, pCreateParams) != nullptr;
    if (const HWND client = WinWindowFromID(top, FID_CLIENT))
        focus_taken = (WinSendMsg(client, WM_INITDLG, focus_mp, pCreateParams) != nullptr) || focus_taken;
    // WM_INITDLG may have ended the dialog.
    if (!WinIsWindow(0, top))
        return NULLHANDLE;
    if (!focus_taken && WinIsWindow(0, focus))
        WinSetFocus(HWND_DESKTOP, focus);
    if (dialog.root.style & WS_VISIBLE)
        WinShowWindow(top, TRUE);
    return top;
}
