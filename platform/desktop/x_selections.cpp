#include "x_selections.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pm::desktop {
namespace {

// GDK's bound, well under what any server takes in one request: larger texts go in parts.
constexpr std::size_t kLargestPart = 262144;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

std::uint64_t TransferKey(std::uint32_t requestor, std::uint32_t property)
{
    return static_cast<std::uint64_t>(requestor) << 32 | property;
}

// STRING is Latin-1: a character it lacks goes as '?'.
std::string Latin1FromUtf8(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (length == 2 && i + 1 < utf8.size() && c <= 0xC3)
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        else
            out += length == 1 && c < 0x80 ? static_cast<char>(c) : '?';
        i += std::min(length, utf8.size() - i);
    }
    return out;
}

std::string Utf8FromLatin1(const std::string& latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::unique_ptr<XSelections> XSelections::Open(std::string& error)
{
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        error = "cannot connect to the X display for its selections";
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    // An unseen window that holds the desktop's selections and takes the texts it reads.
    const std::uint32_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, 0, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, XCB_CW_EVENT_MASK, &events);
    const char name[] = "pmdesk selections";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    return std::unique_ptr<XSelections>(new XSelections(connection, window));
}

XSelections::XSelections(xcb_connection_t* connection, std::uint32_t window) : connection_(connection), window_(window)
{
    const std::size_t largest = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4;
    chunk_ = std::min(kLargestPart, largest > 4096 ? largest - 1024 : largest / 2);
    const struct {
        const char* name;
        std::uint32_t* atom;
    } atoms[] = {
        {"CLIPBOARD", &clipboard_},
        {"PRIMARY", &primary_},
        {"TARGETS", &targets_},
        {"TIMESTAMP", &timestamp_},
        {"MULTIPLE", &multiple_},
        {"ATOM_PAIR", &atom_pair_},
        {"UTF8_STRING", &utf8_string_},
        {"TEXT", &text_},
        {"text/plain;charset=utf-8", &text_plain_utf8_},
        {"INCR", &incr_},
        {"INTEGER", &integer_},
        {"STRING", &string_},
        {"_PM_CLIPBOARD", &property_[0]},
        {"_PM_PRIMARY", &property_[1]},
        {"_PM_TIME", &stamp_},
    };
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& a : atoms)
        cookies.push_back(xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(a.name)), a.name));
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
        if (!reply)
            broken_ = true;
        else
            *atoms[i].atom = reply->atom;
    }
    xcb_flush(connection_);
}

XSelections::~XSelections()
{
    for (xcb_generic_event_t* e : held_)
        std::free(e);
    xcb_disconnect(connection_);
}

int XSelections::Fd() const { return xcb_get_file_descriptor(connection_); }

bool XSelections::broken() const { return broken_ || xcb_connection_has_error(connection_); }

std::uint32_t XSelections::Atom(XSelection which) const { return which == XSelection::clipboard ? clipboard_ : primary_; }

std::uint32_t XSelections::Property(XSelection which) const { return property_[Index(which)]; }

// A zero-length append to a property of the desktop's window: the server stamps its notice with
// the time. Whatever else comes meanwhile is kept for Dispatch.
std::uint32_t XSelections::ServerTime()
{
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, stamp_, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection_);
    while (xcb_generic_event_t* e = xcb_wait_for_event(connection_)) {
        if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if (p->window == window_ && p->atom == stamp_) {
                const std::uint32_t time = p->time;
                std::free(e);
                return time;
            }
        }
        held_.push_back(e);
    }
    broken_ = true;
    return XCB_CURRENT_TIME;
}

void XSelections::Dispatch(bool readable)
{
    if (broken()) {
        for (int i = 0; i < 2; ++i)
            if (incoming_[i])
                Finish(i == 0 ? XSelection::clipboard : XSelection::primary, ReadResult{ReadResult::lost, {}});
        return;
    }
    for (;;) {
        xcb_generic_event_t* e = nullptr;
        if (!held_.empty()) {
            e = held_.front();
            held_.erase(held_.begin());
        } else if (!(e = readable ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_))) {
            break;
        }
        Handle(e);
        std::free(e);
    }
    Expire();
    HoldQueued();
    xcb_flush(connection_);
}

// Events that came in with a reply wait in the library's queue, where no wait on the descriptor
// would see them: they are held for the next Dispatch, which NextDeadline makes come at once.
void XSelections::HoldQueued()
{
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(connection_))
        held_.push_back(e);
}

std::optional<XSelections::Clock::time_point> XSelections::NextDeadline() const
{
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    for (const auto& in : incoming_)
        if (in)
            consider(in->deadline);
    for (const auto& [key, out] : outgoing_)
        consider(out.deadline);
    // Events read with a reply wait in the library's queue, where no poll would see them.
    if (!held_.empty())
        consider(Clock::now());
    return next;
}

void XSelections::Handle(xcb_generic_event_t* e)
{
    switch (e->response_type & 0x7F) {
    case 0: {
        // A requestor's window that went during its transfer: the transfer goes with it.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(e);
        if (error->error_code == XCB_WINDOW)
            ForgetRequestor(error->resource_id);
        break;
    }
    case XCB_SELECTION_REQUEST:
        OnRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
        break;
    case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
        for (int i = 0; i < 2; ++i)
            if (clear->selection == (i == 0 ? clipboard_ : primary_))
                owned_[i].reset();
        break;
    }
    case XCB_SELECTION_NOTIFY:
        OnNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(e));
        break;
    case XCB_PROPERTY_NOTIFY:
        OnProperty(*reinterpret_cast<const xcb_property_notify_event_t*>(e));
        break;
    default:
        break;
    }
}

// ---- Serving the desktop's texts ----

bool XSelections::Own(XSelection which, std::string utf8)
{
    if (broken())
        return false;
    const std::uint32_t since = ServerTime();
    xcb_set_selection_owner(connection_, window_, Atom(which), since);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, Atom(which)), nullptr));
    if (!owner || owner->owner != window_)
        return false;
    owned_[Index(which)] = Owned{std::make_shared<const std::string>(std::move(utf8)), since};
    HoldQueued();
    return true;
}

void XSelections::OnRequest(const xcb_selection_request_event_t& e)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = e.time;
    notify.requestor = e.requestor;
    notify.selection = e.selection;
    notify.target = e.target;
    notify.property = XCB_NONE;
    const int i = e.selection == clipboard_ ? 0 : e.selection == primary_ ? 1 : -1;
    // A requestor of before ICCCM names no property: the target's name serves.
    const std::uint32_t property = e.property == XCB_NONE ? e.target : e.property;
    const bool current = i >= 0 && owned_[i] && (e.time == XCB_CURRENT_TIME || e.time >= owned_[i]->since);
    if (current && e.target == multiple_ && e.property != XCB_NONE) {
        if (AnswerMultiple(*owned_[i], e.requestor, e.property))
            notify.property = e.property;
    } else if (current && Answer(*owned_[i], e.requestor, e.target, property)) {
        notify.property = property;
    }
    // An event always travels as 32 bytes.
    char event[32] = {};
    std::memcpy(event, &notify, sizeof notify);
    xcb_send_event(connection_, 0, e.requestor, XCB_EVENT_MASK_NO_EVENT, event);
}

bool XSelections::Answer(const Owned& owned, std::uint32_t requestor, std::uint32_t target, std::uint32_t property)
{
    if (target == targets_) {
        const std::uint32_t offered[] = {targets_, timestamp_, multiple_, utf8_string_, text_plain_utf8_, string_, text_};
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            std::size(offered), offered);
        return true;
    }
    if (target == timestamp_) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &owned.since);
        return true;
    }
    if (target == utf8_string_ || target == text_ || target == text_plain_utf8_) {
        Put(requestor, property, target == text_plain_utf8_ ? text_plain_utf8_ : utf8_string_, owned.utf8);
        return true;
    }
    if (target == string_) {
        Put(requestor, property, string_, std::make_shared<const std::string>(Latin1FromUtf8(*owned.utf8)));
        return true;
    }
    return false;
}

// MULTIPLE names its targets and properties as pairs in the property; a pair whose target is
// not offered has its target replaced by None.
bool XSelections::AnswerMultiple(const Owned& owned, std::uint32_t requestor, std::uint32_t property)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, requestor, property, atom_pair_, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != atom_pair_)
        return false;
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    std::vector<std::uint32_t> pairs(values, values + count - count % 2);
    for (std::size_t p = 0; p + 1 < pairs.size(); p += 2)
        if (pairs[p] == multiple_ || pairs[p + 1] == XCB_NONE || !Answer(owned, requestor, pairs[p], pairs[p + 1]))
            pairs[p] = XCB_NONE;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atom_pair_, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
}

// A text past one part's worth goes in parts: the property says INCR and the size, and each time
// the requestor deletes it the next part comes, then an empty one.
void XSelections::Put(std::uint32_t requestor, std::uint32_t property, std::uint32_t type,
                      std::shared_ptr<const std::string> bytes)
{
    if (bytes->size() <= chunk_) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                            static_cast<std::uint32_t>(bytes->size()), bytes->data());
        return;
    }
    // The requestor's deletions are heard from before the notice that sets them off goes.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &events);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    outgoing_[TransferKey(requestor, property)] = Outgoing{std::move(bytes), type, 0, Clock::now() + kPatience};
}

void XSelections::SendNextPart(std::uint64_t key)
{
    auto it = outgoing_.find(key);
    Outgoing& out = it->second;
    const auto requestor = static_cast<std::uint32_t>(key >> 32), property = static_cast<std::uint32_t>(key);
    const std::size_t n = std::min(chunk_, out.bytes->size() - out.sent);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, out.type, 8,
                        static_cast<std::uint32_t>(n), out.bytes->data() + out.sent);
    out.sent += n;
    out.deadline = Clock::now() + kPatience;
    if (n == 0) {
        outgoing_.erase(it);
        StopHearing(requestor);
    }
}

void XSelections::ForgetRequestor(std::uint32_t requestor)
{
    std::erase_if(outgoing_, [&](const auto& entry) { return entry.first >> 32 == requestor; });
}

// The desktop stops hearing a requestor's properties once no transfer to it is left.
void XSelections::StopHearing(std::uint32_t requestor)
{
    const auto from = outgoing_.lower_bound(TransferKey(requestor, 0));
    if (from != outgoing_.end() && from->first >> 32 == requestor)
        return;
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &none);
}

// ---- Reading another program's texts ----

void XSelections::Read(XSelection which, std::size_t max_bytes, ReadDone done)
{
    if (broken()) {
        done(ReadResult{ReadResult::lost, {}});
        return;
    }
    const int i = Index(which);
    if (auto& in = incoming_[i]) {
        in->waiters.push_back(std::move(done));
        in->max_bytes = std::max(in->max_bytes, max_bytes);
        return;
    }
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, Atom(which)), nullptr));
    if (!owner) {
        done(ReadResult{ReadResult::lost, {}});
        return;
    }
    if (owner->owner == XCB_NONE) {
        done(ReadResult{ReadResult::ok, {}});
        return;
    }
    if (owner->owner == window_ && owned_[i]) {
        done(ReadResult{ReadResult::ok, *owned_[i]->utf8});
        return;
    }
    Incoming& in = incoming_[i].emplace();
    in.waiters.push_back(std::move(done));
    in.max_bytes = max_bytes;
    in.target = utf8_string_;
    in.time = ServerTime();
    Ask(which);
    HoldQueued();
}

void XSelections::Ask(XSelection which)
{
    Incoming& in = *incoming_[Index(which)];
    xcb_delete_property(connection_, window_, Property(which));
    xcb_convert_selection(connection_, window_, Atom(which), in.target, Property(which), in.time);
    in.deadline = Clock::now() + kPatience;
    xcb_flush(connection_);
}

void XSelections::OnNotify(const xcb_selection_notify_event_t& e)
{
    const int i = e.selection == clipboard_ ? 0 : e.selection == primary_ ? 1 : -1;
    if (e.requestor != window_ || i < 0 || !incoming_[i])
        return;
    Incoming& in = *incoming_[i];
    // An answer to an earlier request that was given up on is not this one's.
    if (in.incremental || e.target != in.target || (e.time != in.time && e.time != XCB_CURRENT_TIME))
        return;
    const XSelection which = i == 0 ? XSelection::clipboard : XSelection::primary;
    if (e.property == XCB_NONE) {
        // An owner of before UTF-8 may still have Latin-1.
        if (in.target == utf8_string_) {
            in.target = string_;
            Ask(which);
        } else {
            Finish(which, ReadResult{ReadResult::refused, {}});
        }
        return;
    }
    TakePart(which);
}

void XSelections::OnProperty(const xcb_property_notify_event_t& e)
{
    if (e.window == window_) {
        for (int i = 0; i < 2; ++i)
            if (e.atom == property_[i] && e.state == XCB_PROPERTY_NEW_VALUE && incoming_[i] && incoming_[i]->incremental)
                TakePart(i == 0 ? XSelection::clipboard : XSelection::primary);
        return;
    }
    if (e.state == XCB_PROPERTY_DELETE && outgoing_.count(TransferKey(e.window, e.atom)))
        SendNextPart(TransferKey(e.window, e.atom));
}

// Taken with delete, which tells an incremental owner to send on.
void XSelections::TakePart(XSelection which)
{
    Incoming& in = *incoming_[Index(which)];
    const auto longs = static_cast<std::uint32_t>(std::min<std::size_t>(in.max_bytes / 4 + 1, UINT32_MAX / 4));
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, window_, Property(which), XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
        nullptr));
    if (!reply) {
        Finish(which, ReadResult{ReadResult::refused, {}});
        return;
    }
    in.deadline = Clock::now() + kPatience;
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (!in.incremental && reply->type == incr_) {
        in.incremental = true; // the deletion was the sign to begin
        return;
    }
    if (in.incremental && length == 0 && reply->bytes_after == 0) {
        Finish(which, ReadResult{ReadResult::ok, {}});
        return;
    }
    if (in.bytes.empty())
        in.latin1 = reply->type == string_;
    if (!in.failed) {
        if (reply->bytes_after > 0 || in.bytes.size() + length > in.max_bytes) {
            // Answered now; an incremental owner is still let finish, or it would wait forever.
            in.failed = ReadResult{ReadResult::too_large, {}};
            in.bytes.clear();
            in.bytes.shrink_to_fit();
            for (auto& done : std::exchange(in.waiters, {}))
                done(*in.failed);
        } else {
            in.bytes.append(data, length);
        }
    }
    if (reply->bytes_after > 0)
        xcb_delete_property(connection_, window_, Property(which));
    if (!in.incremental)
        Finish(which, ReadResult{ReadResult::ok, {}});
}

// The read is over: its waiters hear the text (or why there is none). Callers that came while a
// failed transfer was being drained ask again.
void XSelections::Finish(XSelection which, ReadResult result)
{
    Incoming in = std::move(*incoming_[Index(which)]);
    incoming_[Index(which)].reset();
    if (in.failed) {
        for (auto& done : in.waiters)
            Read(which, in.max_bytes, std::move(done));
        return;
    }
    if (result.outcome == ReadResult::ok)
        result.utf8 = in.latin1 ? Utf8FromLatin1(in.bytes) : std::move(in.bytes);
    for (std::size_t k = 0; k < in.waiters.size(); ++k)
        in.waiters[k](k + 1 < in.waiters.size() ? result : std::move(result));
}

void XSelections::Expire()
{
    const auto now = Clock::now();
    for (int i = 0; i < 2; ++i)
        if (incoming_[i] && incoming_[i]->deadline <= now)
            Finish(i == 0 ? XSelection::clipboard : XSelection::primary, ReadResult{ReadResult::timed_out, {}});
    std::vector<std::uint32_t> gone;
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
        if (it->second.deadline <= now) {
            gone.push_back(static_cast<std::uint32_t>(it->first >> 32));
            it = outgoing_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::uint32_t requestor : gone)
        StopHearing(requestor);
}

} // namespace pm::desktop
