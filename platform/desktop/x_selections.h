// The session's X selections (CLIPBOARD and PRIMARY) spoken as X toolkits speak them, on a
// connection of the desktop's own: texts owned and served to any requestor, other owners' texts
// read, in either direction whole at any size (INCR past one request's worth). Nothing here waits
// for another client: a read is answered when its owner answers or when it stops answering, from
// Dispatch, which the desktop's loop calls whenever the connection is readable or a deadline passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>


namespace pm::desktop {

enum class XSelection { clipboard, primary };

class XSelections {
public:
    using Clock = std::chrono::steady_clock;

    // What a read gives: the owner's text in UTF-8 with LF line ends, as it came, or why there is
    // none. Nobody holding the selection is a read of an empty text.
    struct ReadResult {
        enum Outcome { ok, refused, timed_out, too_large, lost } outcome = ok;
        std::string utf8;
    };
    using ReadDone = std::function<void(ReadResult)>;

    // How long an owner may keep a read or a transfer waiting without a sign of progress.
    static constexpr std::chrono::milliseconds kPatience{3000};

    // Connects to the display named by DISPLAY; null with error set when it cannot.
    static std::unique_ptr<XSelections> Open(std::string& error);
    ~XSelections();

    int Fd() const;
    // Whether the connection to the display is lost; a lost one reads and owns nothing.
    bool broken() const;
    // Handles what the display sent and every deadline that passed; sends what it queued. Reads
    // the connection only when readable (its descriptor woke the wait): otherwise only what is
    // queued already, so that a round of the loop for a client costs no read of the display.
    void Dispatch(bool readable = true);
    // When Dispatch must next run though nothing arrives; nothing when no deadline is pending.
    std::optional<Clock::time_point> NextDeadline() const;

    // Makes utf8 (LF line ends) the selection's text for every program of the session; false when
    // the display refused the desktop the selection.
    bool Own(XSelection which, std::string utf8);
    // Whether the desktop holds the selection now, and not another program.
    bool Owns(XSelection which) const { return owned_[Index(which)].has_value(); }
    // Asks the selection's owner for its text, at most max_bytes of UTF-8; done runs once, from
    // Dispatch or before Read returns. Reads that overlap share one request to the owner.
    void Read(XSelection which, std::size_t max_bytes, ReadDone done);

    // The largest property the display takes in one request; past it texts travel in parts.
    std::size_t chunk() const { return chunk_; }

private:
    struct Owned {
        std::shared_ptr<const std::string> utf8;
        std::uint32_t since; // the server time at which the desktop took the selection
    };
    // A text going out in parts to one requestor's property.
    struct Outgoing {
        std::shared_ptr<const std::string> bytes;
        std::uint32_t type;
        std::size_t sent = 0;
        Clock::time_point deadline;
    };
    // The read of one selection that every overlapping caller waits for.
    struct Incoming {
        std::vector<ReadDone> waiters;
        std::size_t max_bytes = 0;
        std::uint32_t target = 0; // UTF8_STRING, then STRING when the owner refuses it
        std::uint32_t time = 0;
        bool incremental = false;
        bool latin1 = false;
        std::optional<ReadResult> failed; // answered already; the rest of a transfer is taken and dropped
        std::string bytes;
        Clock::time_point deadline;
    };

    XSelections(xcb_connection_t* connection, std::uint32_t window);
    static int Index(XSelection which) { return which == XSelection::clipboard ? 0 : 1; }
    std::uint32_t Atom(XSelection which) const;
    std::uint32_t Property(XSelection which) const;
    std::uint32_t ServerTime();
    void Handle(xcb_generic_event_t* event);
    void OnRequest(const xcb_selection_request_event_t& e);
    // Puts one target's answer in property; false for a target the desktop does not offer.
    bool Answer(const Owned& owned, std::uint32_t requestor, std::uint32_t target, std::uint32_t property);
    bool AnswerMultiple(const Owned& owned, std::uint32_t requestor, std::uint32_t property);
    void Put(std::uint32_t requestor, std::uint32_t property, std::uint32_t type, std::shared_ptr<const std::string> bytes);
    void SendNextPart(std::uint64_t key);
    void ForgetRequestor(std::uint32_t requestor);
    void StopHearing(std::uint32_t requestor);
    void OnNotify(const xcb_selection_notify_event_t& e);
    void OnProperty(const xcb_property_notify_event_t& e);
    void Ask(XSelection which);
    void TakePart(XSelection which);
    void Finish(XSelection which, ReadResult result);
    void Expire();
    void HoldQueued();

    xcb_connection_t* connection_;
    std::uint32_t window_;
    std::size_t chunk_ = 64 * 1024;
    // Atoms by name, interned once.
    std::uint32_t clipboard_ = 0, primary_ = 0, targets_ = 0, timestamp_ = 0, multiple_ = 0, atom_pair_ = 0,
                  utf8_string_ = 0, text_ = 0, text_plain_utf8_ = 0, incr_ = 0, integer_ = 0, string_ = 0,
                  stamp_ = 0, property_[2] = {};
    std::optional<Owned> owned_[2];
    std::optional<Incoming> incoming_[2];
    std::map<std::uint64_t, Outgoing> outgoing_; // by requestor window (high half) and property
    std::vector<xcb_generic_event_t*> held_;   // events that came while waiting for a timestamp
    bool broken_ = false;
};

} // namespace pm::desktop
