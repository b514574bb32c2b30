// A headless desktop with a well-behaved program on it, "Survivor", beside whatever a test does to
// the desktop: a hostile peer must harm no one but itself.
#pragma once

#include "connection_to_desktop.h"
#include "desktop_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pm::test {

class SurvivorTest : public ::testing::Test {
protected:
    SurvivorTest();

    // Survivor's window still gets the keys typed to it, and the desktop still lists it.
    void ExpectSurvivorGetsKeys();
    // The desktop used a small part of one core over an idle second: it waits, it does not spin.
    void ExpectDesktopIdle();

    // A peer that speaks the protocol by hand, sending what a test says and reading only when told.
    std::unique_ptr<protocol::ConnectionToDesktop> RawPeer(protocol::PeerKind kind);
    // Reads and discards until the desktop closes the connection; false when it stays open.
    static bool Dropped(protocol::ConnectionToDesktop& peer, int timeout_ms = 5000);

    Desktop desktop_;
    std::unique_ptr<TestProcess> survivor_;
    std::string survivor_handle_;

private:
    char next_key_ = 'a';
};

// The desktop's CPU time (user and system) so far, in seconds.
double CpuSeconds(pid_t pid);

} // namespace pm::test
