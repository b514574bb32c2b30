// A stand-in for the desktop that a test drives by hand: a listening socket that PM_DESKTOP names,
// for a program of the test's own process.
#pragma once

#include "codec.h"
#include "packet_socket.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pm::test {

// A listening socket that PM_DESKTOP names, and the connections it accepts, one at a time.
class StandInDesktop {
public:
    StandInDesktop()
    {
        path_ = dir_.path() + "/stand-in";
        ::setenv("PM_DESKTOP", path_.c_str(), 1);
        listen_ = UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listen_.get(), 8), 0);
    }
    ~StandInDesktop() { ::unsetenv("PM_DESKTOP"); }

    // Accepts the next program and greets it as the desktop does, with more messages in the same
    // packet.
    UniqueFd Welcome(const std::vector<protocol::ToProgram>& more = {})
    {
        UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::vector<std::uint8_t> buffer;
        std::size_t size = 0;
        std::vector<UniqueFd> fds;
        EXPECT_EQ(protocol::ReceivePacket(fd.get(), buffer, size, fds), protocol::IoResult::kDone); // Hello
        std::vector<protocol::ToProgram> greeting{protocol::Welcome{1, 640, 480}, protocol::HookChain{}};
        greeting.insert(greeting.end(), more.begin(), more.end());
        Send(fd.get(), greeting);
        return fd;
    }

    static void Send(int fd, const std::vector<protocol::ToProgram>& messages)
    {
        std::vector<std::uint8_t> bytes;
        for (const auto& m : messages)
            protocol::AppendFrame(bytes, m);
        protocol::SendPacket(fd, bytes);
    }

private:
    ScopedRuntimeDir dir_;
    std::string path_;
    UniqueFd listen_;
};

} // namespace pm::test
