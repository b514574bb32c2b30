// A headless desktop with a well-behaved program on it, "Survivor", beside whatever a test does to
// the desktop: a hostile peer must harm no one but itself.
#pragma once

#include "connection_to_desktop.h"
#include "desktop_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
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
    template <protocol::PeerKind kKind> std::unique_ptr<protocol::ConnectionToDesktop<kKind>> RawPeer()
    {
        std::string error;
        auto peer = std::make_unique<protocol::ConnectionToDesktop<kKind>>(desktop_.socket_path(), error);
        EXPECT_TRUE(peer->is_open()) << error;
        return peer;
    }
    // Reads and discards until the desktop closes the connection; false when it stays open.
    template <protocol::PeerKind kKind>
    static bool Dropped(protocol::ConnectionToDesktop<kKind>& peer, int timeout_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!peer.closed()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            peer.Receive(static_cast<int>(left.count()));
        }
        return true;
    }

    Desktop desktop_;
    std::unique_ptr<TestProcess> survivor_;
    std::string survivor_handle_;

private:
    char next_key_ = 'a';
};

// The desktop's CPU time (user and system) so far, in seconds.
double CpuSeconds(pid_t pid);

} // namespace pm::test
