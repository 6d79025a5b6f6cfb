// The endpoint bookkeeping both of the chip emulator's USB transports stand on
// (rig/emu/endpoints.h), over pipes in place of the gadget's endpoint files: the IN
// queues with their limit and InAfter's order, a disable's drop, ReadOut's stop that
// holds the bytes written after it, and the kick that ends a read in flight where the
// files live only while the configuration is set.
//
// The IN side sends through a Send of the fixture's own, which records each transfer and
// can be held (a host that does not read yet), so the tests see the order transfers
// finish in without timing.
#include "rig/emu/endpoints.h"

#include "support/bound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using rig::EndpointDesc;

// A family that keeps what the host wrote on its OUT endpoint.
class RecordingFamily : public rig::Family {
public:
    const char* Name() const override { return "recording"; }
    rig::DeviceIds Ids() const override { return {}; }
    rig::InterfaceDesc Interface() const override { return {}; }
    bool Setup(const usb_ctrlrequest&, std::span<const uint8_t>, std::vector<uint8_t>*) override { return true; }
    void Out(int, std::span<const uint8_t> data) override { written.append(data.begin(), data.end()); }
    void LinesChanged(const rig::Lines&) override {}
    void Received(std::span<const uint8_t>, std::optional<rig::LineError>) override {}
    void BreakReceived() override {}

    std::string written;  // under the emulator's lock
};

class PipeTransport : public rig::EndpointTransport {
public:
    using Files = rig::EndpointTransport::Files;

    PipeTransport(rig::Emulator& emu, Files files) : EndpointTransport(emu, files, 512) {}
    ~PipeTransport() override {
        Hold(-1);
        StopThreads();
    }

    bool Start() override { return true; }
    std::string Unplug() override { return "ok"; }
    std::string Replug() override { return "ok"; }
    void Stop() override {}

    using EndpointTransport::AddEndpoint;
    using EndpointTransport::ArmKick;
    using EndpointTransport::StartThreads;

    void SetEnabled(bool enabled) {
        {
            std::lock_guard<std::mutex> guard(m_epLock);
            SetEnabledLocked(enabled);
        }
        TellFamily(enabled);
    }
    bool IoInFlight() {
        std::lock_guard<std::mutex> guard(m_epLock);
        return AnyInIo();
    }

    // Holds every Send on the IN endpoint with this index (-1: none) until let go.
    void Hold(int index) {
        std::lock_guard<std::mutex> guard(m_sendLock);
        m_held = index;
        m_sendCv.notify_all();
    }
    // Waits (bounded) until a Send is held.
    bool AwaitHeld() {
        std::unique_lock<std::mutex> lock(m_sendLock);
        return m_sendCv.wait_for(lock, wltest::kBound, [&] { return m_holding > 0; });
    }
    // Waits (bounded) until count transfers have been sent.
    bool AwaitSent(size_t count) {
        std::unique_lock<std::mutex> lock(m_sendLock);
        return m_sendCv.wait_for(lock, wltest::kBound, [&] { return m_sent.size() >= count; });
    }
    // What was sent, "index:data" a transfer, in the order the sends ended.
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> guard(m_sendLock);
        return m_sent;
    }

protected:
    void Send(const Endpoint& ep, int, const std::vector<uint8_t>& data) override {
        int index = IndexOf(ep);
        std::unique_lock<std::mutex> lock(m_sendLock);
        ++m_holding;
        m_sendCv.notify_all();
        m_sendCv.wait(lock, [&] { return m_held != index; });
        --m_holding;
        m_sent.push_back(std::to_string(index) + ":" + std::string(data.begin(), data.end()));
        m_sendCv.notify_all();
    }

private:
    int IndexOf(const Endpoint& ep) {
        for (size_t i = 0; i < m_in.size(); ++i)
            if (m_in[i].get() == &ep) return static_cast<int>(i);
        return -1;
    }

    std::mutex m_sendLock;
    std::condition_variable m_sendCv;
    int m_held = -1;
    int m_holding = 0;
    std::vector<std::string> m_sent;
};

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Two IN endpoints (bulk, interrupt) and one OUT endpoint read from a pipe.
class EndpointsTest : public ::testing::Test {
protected:
    void Make(PipeTransport::Files files) {
        PipeTransport::ArmKick();
        m_emu.family = std::make_unique<RecordingFamily>();
        m_family = static_cast<RecordingFamily*>(m_emu.family.get());
        ASSERT_EQ(pipe2(m_pipe, O_CLOEXEC), 0);
        m_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(m_null, 0);
        m_transport = std::make_unique<PipeTransport>(m_emu, files);
        m_transport->AddEndpoint(EndpointDesc{true, USB_ENDPOINT_XFER_BULK, 64, 0}, m_null);
        m_transport->AddEndpoint(EndpointDesc{true, USB_ENDPOINT_XFER_INT, 16, 1}, m_null);
        m_transport->AddEndpoint(EndpointDesc{false, USB_ENDPOINT_XFER_BULK, 64, 0}, m_pipe[0]);
        m_emu.family->Bind(m_transport.get(), &m_emu.uart);
        m_transport->StartThreads();
        m_transport->SetEnabled(true);
    }

    void TearDown() override {
        // The threads end first (the kick ends a read blocked on the pipe), then the files.
        m_transport.reset();
        for (int fd : {m_pipe[0], m_pipe[1], m_null})
            if (fd >= 0) close(fd);
    }

    // One transfer on the IN endpoint with this index, held in its Send (a host that has
    // not taken it yet).
    void HoldInFlight(int index, const std::string& data) {
        m_transport->Hold(index);
        ASSERT_TRUE(m_transport->In(index, Bytes(data)));
        ASSERT_TRUE(wltest::Within(m_transport->AwaitHeld(), "a transfer in flight on IN " + std::to_string(index)));
    }

    std::string Written() {
        std::lock_guard<std::mutex> guard(m_emu.lock);
        return m_family->written;
    }
    // Whether done() comes true within the tests' bound; the reader's side has no wait of
    // its own to hook on, so this looks again and again.
    static bool Eventually(const std::function<bool()>& done) {
        auto end = std::chrono::steady_clock::now() + wltest::kBound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    bool AwaitWritten(const std::string& text) {
        return Eventually([&] { return Written() == text; });
    }
    void HostWrites(const std::string& text) {
        ASSERT_EQ(write(m_pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    rig::Emulator m_emu;
    RecordingFamily* m_family = nullptr;
    int m_pipe[2] = {-1, -1};
    int m_null = -1;
    std::unique_ptr<PipeTransport> m_transport;
};

TEST_F(EndpointsTest, ATransferQueuedAfterAnotherEndpointGoesOnlyOnceWhatWasQueuedThereBeforeHasFinished) {
    Make(PipeTransport::Files::kAlwaysOpen);
    PipeTransport& t = *m_transport;
    // With nothing queued on the interrupt endpoint, InAfter does not wait.
    ASSERT_TRUE(t.InAfter(0, 1, Bytes("free")));
    ASSERT_TRUE(wltest::Within(t.AwaitSent(1), "a transfer after an idle endpoint"));

    ASSERT_NO_FATAL_FAILURE(HoldInFlight(1, "status"));
    ASSERT_TRUE(t.InAfter(0, 1, Bytes("bytes")));
    ASSERT_TRUE(t.In(0, Bytes("more")));
    ASSERT_TRUE(t.In(1, Bytes("later")));  // queued after: the bulk transfers do not wait for it
    t.Hold(-1);
    ASSERT_TRUE(wltest::Within(t.AwaitSent(5), "every transfer"));
    std::vector<std::string> sent = t.Sent();
    auto at = [&](const std::string& what) { return std::find(sent.begin(), sent.end(), what) - sent.begin(); };
    EXPECT_LT(at("1:status"), at("0:bytes"));
    EXPECT_LT(at("0:bytes"), at("0:more"));
    // An index out of range queues nothing.
    EXPECT_FALSE(t.InAfter(0, 2, Bytes("x")));
    EXPECT_FALSE(t.InAfter(0, -1, Bytes("x")));
    EXPECT_FALSE(t.In(2, Bytes("x")));
}

TEST_F(EndpointsTest, AQueueForAHostThatDoesNotReadKeepsTheNewestTransfersAndTheOldestGoFirst) {
    Make(PipeTransport::Files::kAlwaysOpen);
    PipeTransport& t = *m_transport;
    ASSERT_NO_FATAL_FAILURE(HoldInFlight(0, "first"));
    // 64 wait behind the one in flight; each one more pushes out the oldest waiting.
    for (int i = 1; i <= 66; ++i) ASSERT_TRUE(t.In(0, Bytes(std::to_string(i))));
    EXPECT_EQ(t.InQueued(0), 64u);
    // One queued InAfter them counts the pushed-out ones as finished: it goes once the
    // last kept has gone.
    ASSERT_TRUE(t.InAfter(1, 0, Bytes("status")));
    t.Hold(-1);
    ASSERT_TRUE(wltest::Within(t.AwaitSent(66), "the transfers kept"));
    std::vector<std::string> sent = t.Sent();
    std::vector<std::string> bulk;
    for (const std::string& s : sent)
        if (s.rfind("0:", 0) == 0) bulk.push_back(s);
    ASSERT_EQ(bulk.size(), 65u);
    EXPECT_EQ(bulk.front(), "0:first");
    EXPECT_EQ(bulk[1], "0:3");  // 1 and 2 were pushed out
    EXPECT_EQ(bulk.back(), "0:66");
    EXPECT_EQ(sent.back(), "1:status");
    EXPECT_EQ(t.InQueued(0), 0u);
}

TEST_F(EndpointsTest, ADisableDropsWhatIsQueuedAndRefusesMoreUntilTheHostEnablesAgain) {
    Make(PipeTransport::Files::kAlwaysOpen);
    PipeTransport& t = *m_transport;
    ASSERT_NO_FATAL_FAILURE(HoldInFlight(1, "in flight"));
    ASSERT_TRUE(t.In(1, Bytes("dropped")));
    t.SetEnabled(false);
    EXPECT_EQ(t.InQueued(1), 0u);
    EXPECT_FALSE(t.In(0, Bytes("refused")));
    t.SetEnabled(true);
    // Behind the one still in flight only: the dropped one counts as finished.
    ASSERT_TRUE(t.InAfter(0, 1, Bytes("bytes")));
    t.Hold(-1);
    ASSERT_TRUE(wltest::Within(t.AwaitSent(2), "the transfers after the enable"));
    EXPECT_EQ(t.Sent(), (std::vector<std::string>{"1:in flight", "0:bytes"}));
}

// Both lives of the files: a stop ends the read in flight in either.
class EndpointsReadOutTest : public EndpointsTest, public ::testing::WithParamInterface<PipeTransport::Files> {};

TEST_P(EndpointsReadOutTest, BytesWrittenAfterAStopWaitInTheEndpointUntilTheFamilyReadsAgain) {
    Make(GetParam());
    HostWrites("ab");
    ASSERT_TRUE(wltest::Within(AwaitWritten("ab"), "the bytes before the stop"));
    // The reader is back in its read: the stop returns once that read has ended.
    m_transport->ReadOut(0, false);
    EXPECT_FALSE(m_transport->IoInFlight());
    HostWrites("cd");
    EXPECT_EQ(Written(), "ab");
    m_transport->ReadOut(0, true);
    ASSERT_TRUE(wltest::Within(AwaitWritten("abcd"), "the bytes held across the stop"));
}

INSTANTIATE_TEST_SUITE_P(Files, EndpointsReadOutTest,
                         ::testing::Values(PipeTransport::Files::kAlwaysOpen, PipeTransport::Files::kWhileEnabled),
                         [](const auto& info) {
                             return info.param == PipeTransport::Files::kAlwaysOpen ? std::string("AlwaysOpen")
                                                                                    : std::string("WhileEnabled");
                         });

TEST_F(EndpointsTest, WhereTheFilesLiveOnlyWhileConfiguredADisableEndsTheReadInFlight) {
    Make(PipeTransport::Files::kWhileEnabled);
    HostWrites("x");
    ASSERT_TRUE(wltest::Within(AwaitWritten("x"), "the reader at work"));
    // gadgetfs closes the files once nothing is in flight on them.
    m_transport->SetEnabled(false);
    ASSERT_TRUE(wltest::Within(Eventually([&] { return !m_transport->IoInFlight(); }),
                               "the read in flight ended by the disable"));
    HostWrites("y");
    EXPECT_EQ(Written(), "x");
    m_transport->SetEnabled(true);
    ASSERT_TRUE(wltest::Within(AwaitWritten("xy"), "the bytes after the enable"));
}

}  // namespace
